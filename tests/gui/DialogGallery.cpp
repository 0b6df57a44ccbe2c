// Opens one of the program's dialogs filled with sample values, as a person meets it, and
// writes a screenshot of it taken from the display (run under Xvfb by
// scripts/dialog-screenshots). Not a test: it shows what the dialogs look like.
//
//   dialog_gallery NAME FILE.png     NAME: connect, host-manager, create-channel, user-info, ...
#include "gui/DialogSamples.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace parlavox;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: dialog_gallery NAME FILE.png\n");
        return 2;
    }
    test::CDialogSamples gallery;
    std::unique_ptr<QDialog> dialog = gallery.Make(argv[1]);
    if (!dialog) {
        std::fprintf(stderr, "no dialog named %s\n", argv[1]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    dialog->show();
    QTimer::singleShot(700, [&] {
        const QPixmap shot = dialog->screen()->grabWindow(dialog->winId());
        const bool saved = shot.save(file);
        if (!saved) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
        }
        app.exit(saved ? 0 : 1);
    });
    return app.exec();
}
