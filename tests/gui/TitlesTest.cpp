// The titles the desktop shows: under a private X server (Xvfb, the xcb platform) and the
// program's own application naming, the title in each window's _NET_WM_NAME is exactly the
// window's own text, for the main window, every dialog and a message box.

#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "app/MainApp.h"
#include "gui/DialogSamples.h"
#include "gui/ProgramTitle.h"
#include "gui/WindowTestSupport.h"
#include "hotkey/XvfbDisplay.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace parlavox;

namespace {

// The title the window manager reads from the window: its _NET_WM_NAME.
QString ShownTitle(const QWidget& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return QStringLiteral("(no display)");
    }
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QString title;
    if (XGetWindowProperty(display, static_cast<::Window>(window.winId()), name, 0, 1024, False, utf8, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(count));
        XFree(data);
    }
    XCloseDisplay(display);
    return title;
}

} // namespace

class TitlesTest : public QObject {
    Q_OBJECT
private slots:
    void EveryWindowShowsItsOwnTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("main window") << QStringLiteral("main");
        QTest::newRow("message box") << QStringLiteral("message");
        for (const char* name : test::kDialogSampleNames) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }

    void EveryWindowShowsItsOwnTitle()
    {
        QFETCH(QString, name);
        test::CWindowFixture fixture;
        test::CDialogSamples samples;
        std::unique_ptr<QWidget> dialog;
        QWidget* window = nullptr;
        if (name == QStringLiteral("main")) {
            window = &fixture.MakeWindow();
        } else if (name == QStringLiteral("message")) {
            dialog = std::make_unique<QMessageBox>(
                QMessageBox::Information, QString::fromLatin1(kProgramTitle), QStringLiteral("Connected"));
        } else {
            dialog = samples.Make(name.toStdString());
        }
        if (dialog) {
            window = dialog.get();
        }
        QVERIFY(window != nullptr);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->windowTitle().isEmpty());
        QTRY_COMPARE(ShownTitle(*window), window->windowTitle());
    }
};

int main(int argc, char** argv)
{
    test::CXvfbDisplay xvfb;
    if (!xvfb.IsInstalled()) {
        std::puts("SKIP: Xvfb is not installed: the titles need a private X server");
        return 0;
    }
    if (xvfb.GetName().empty()) {
        std::fprintf(stderr, "Xvfb did not start: %s\n", xvfb.Describe().c_str());
        return 1;
    }
    setenv("DISPLAY", xvfb.GetName().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    NameTheApplication();
    TitlesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "TitlesTest.moc"
