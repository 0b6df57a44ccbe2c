// parlavox: the desktop program.

#include <QApplication>

#include "app/MainDlg.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    parlavox::CMainDlg window;
    window.show();
    return QApplication::exec();
}
