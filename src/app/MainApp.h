#pragma once

#include <span>
#include <string>
#include <vector>

namespace parlavox {

// The command line of the desktop program:
//   parlavox [--virtual-sound [--mic FILE.wav] [--speaker FILE.wav]] [HOSTFILE]
//   parlavox --help | --version
struct StartOptions {
    bool help = false;
    bool version = false;
    bool virtualSound = false;   // no sound card: the virtual device
    std::string micFile;         // played as the microphone, in a loop
    std::string speakerFile;     // what the speaker plays is written here
    std::vector<std::string> fileArguments; // the host entry file's name (maybe in pieces)
    std::string error;           // why the command line was refused
};

StartOptions ParseStartOptions(std::span<const std::string> arguments);
const char* StartUsage();

// The application's name, desktop file and icon, as the program sets them once the
// QApplication exists. Each window's title is then exactly its own text.
void NameTheApplication();

// The application: start-up, the single-instance hand-over, the main window's run, and closing
// on SIGINT/SIGTERM as Exit does.
//
// Thread contract: Run on the main thread; `stopSignals` were blocked there before any other
// thread started (BlockStopSignals).
class CMainApp {
public:
    int Run(int argc, char** argv);
};

} // namespace parlavox
