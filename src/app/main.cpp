// parlavox: the desktop program. Run with --help.

#include "app/MainApp.h"

int main(int argc, char** argv)
{
    parlavox::CMainApp application;
    return application.Run(argc, argv);
}
