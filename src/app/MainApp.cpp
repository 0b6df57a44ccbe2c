/*
 * Reads the command line, offers a host file to a running copy, and otherwise sets up the data
 * folder, sound device, window and hand-over channel before entering the event loop. The stop
 * signals are blocked before any thread can start, and the text-only options are answered before
 * QApplication is made. A separate thread waits for a stop signal and queues the window's ending
 * to the user-interface thread. When the event loop ends, Run wakes that thread and joins it
 * before the objects it refers to are destroyed.
 */
#include "app/MainApp.h"

#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/HandOverBlock.h"
#include "app/InstanceChannel.h"
#include "app/MainDlg.h"
#include "audio/soundlib/VirtualDevice.h"
#include "gui/Pictures.h"
#include "gui/ProgramTitle.h"
#include "settings/DataFolder.h"
#include "tools/ProgramArguments.h"
#include "tools/ProgramSupport.h"

namespace parlavox {

const char* StartUsage()
{
    return "Usage: parlavox [--virtual-sound [--mic FILE.wav] [--speaker FILE.wav]] [HOSTFILE]\n"
           "\n"
           "  HOSTFILE          a host entry file to open (handed to the running Parlavox, if any)\n"
           "  --virtual-sound   use no sound card: the microphone is silent or FILE.wav played in a\n"
           "                    loop, and what the speaker plays is dropped or written to FILE.wav\n"
           "  --mic FILE.wav    the virtual microphone's file\n"
           "  --speaker FILE.wav  the virtual speaker's file\n"
           "  --help            this text\n"
           "  --version         the program's version\n";
}

// Reads from left to right and stops at the first mistake, leaving the options only partly filled.
// The caller must therefore look at error before using anything else in the result.
StartOptions ParseStartOptions(std::span<const std::string> arguments)
{
    StartOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as names, and after "--" everything does: "--
        // -hosts.txt" names the file "-hosts.txt".
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            options.fileArguments.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--virtual-sound") {
            options.virtualSound = true;
        } else if (argument == "--mic" || argument == "--speaker") {
            // The argument that follows is taken as the file name whatever it looks like, so
            // "--mic --speaker" makes "--speaker" the microphone's file.
            if (i + 1 >= arguments.size()) {
                options.error = argument + " needs a file name";
                return options;
            }
            (argument == "--mic" ? options.micFile : options.speakerFile) = arguments[++i];
        } else {
            options.error = "Unknown option " + argument;
            return options;
        }
    }
    // Tested after the loop so that the order does not matter: "--mic a.wav --virtual-sound" is
    // accepted. An empty file name counts as none given.
    if (!options.virtualSound && (!options.micFile.empty() || !options.speakerFile.empty())) {
        options.error = "--mic and --speaker need --virtual-sound";
    }
    return options;
}

void NameTheApplication()
{
    QApplication::setApplicationName(QStringLiteral("parlavox"));
    // No display name: the desktop would append it to every title ("About — Parlavox").
    QApplication::setDesktopFileName(QStringLiteral("parlavox"));
    QApplication::setWindowIcon(ProgramIcon());
}

namespace {

// Tells the user both on the terminal and in a box. The box needs a QApplication, so errors found
// before one exists are written to the terminal directly. It returns once the box is closed, and
// the caller chooses the exit status.
void Fail(const std::string& text)
{
    std::cerr << "parlavox: " << text << '\n';
    QMessageBox::critical(nullptr, QString::fromLatin1(kProgramTitle), QString::fromLocal8Bit(text));
}

// Returns null with the reason in error when a given file cannot be used. A file that was not
// named is no failure: the microphone is then silent and the speaker's sound is dropped.
std::shared_ptr<IDeviceBackend> MakeVirtualDevice(const StartOptions& options, std::string& error)
{
    auto device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    if (options.micFile.empty()) {
        device->UseSilentMicrophone();
    } else if (const Result<void> used = device->UseMicrophoneFile(options.micFile, true); !used) {
        error = used.GetFailure().message;
        return nullptr;
    }
    if (options.speakerFile.empty()) {
        device->UseNoSpeaker();
    } else if (device->UseSpeakerFile(options.speakerFile) != SoundError::None) {
        error = "Cannot write what the speaker plays to " + options.speakerFile;
        return nullptr;
    }
    return device;
}

} // namespace

int CMainApp::Run(int argc, char** argv)
{
    // SIGINT and SIGTERM end the program as Exit does; a thread of their own takes
    // them, and every thread started from here on inherits the mask.
    const sigset_t stopSignals = BlockStopSignals();

    // --help, --version and a bad command line are answered before anything needs a display.
    std::vector<std::string> arguments;
    // Begins at 1 because argv[0] is the program's own name.
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    const StartOptions options = ParseStartOptions(arguments);
    // Tested before help and version, so "--help --bogus" ends with the error and its exit status,
    // not with the plain help text.
    if (!options.error.empty()) {
        std::cerr << "parlavox: " << options.error << "\n\n" << StartUsage();
        return kExitArgumentError;
    }
    if (options.help) {
        std::cout << StartUsage();
        return 0;
    }
    if (options.version) {
        std::cout << VersionText("parlavox") << '\n';
        return 0;
    }

    QApplication application(argc, argv);
    NameTheApplication();

    std::error_code ignored;
    // Read before the working folder moves to the data folder further down, since a relative host
    // file name counts from where the program was started.
    const std::filesystem::path startFolder = std::filesystem::current_path(ignored);
    const std::string hostFile = HostFileFromArguments(options.fileArguments, startFolder);
    const QString channelPath = CInstanceChannel::ChannelPath();
    // Only a start with a host file looks for a running copy. One without a file goes on to open
    // its own window.
    if (!hostFile.empty()) {
        const std::optional<HandOverBlock> block = EncodeHandOver(kOpenHostFileCommand, hostFile);
        // An argument from argv cannot contain a zero byte, so a name that is too long is the only
        // cause left to report.
        if (!block) {
            Fail("The host file name " + hostFile + " is longer than " + std::to_string(kMaxHandOverPath) +
                 " bytes; move the file to a shorter path and open it again.");
            return 1;
        }
        // No listener and no answer are treated alike: this start goes on as the program and keeps
        // hostFile to open itself.
        if (CInstanceChannel::Send(channelPath, *block) == CInstanceChannel::SendResult::Delivered) {
            return 0; // the running copy opens it
        }
    }

    const Result<std::filesystem::path> dataFolder = DefaultDataFolder();
    if (!dataFolder) {
        Fail(dataFolder.GetFailure().message);
        return 1;
    }
    std::string error;
    std::filesystem::current_path(*dataFolder, ignored);

    MainEnvironment environment;
    environment.dataFolder = *dataFolder;
    // Empty when no file was named on the command line.
    environment.pendingHostFile = hostFile;
    if (options.virtualSound) {
        environment.soundDevice = MakeVirtualDevice(options, error);
        if (!environment.soundDevice) {
            Fail(error);
            return 1;
        }
    }

    CMainDlg window(std::move(environment));
    CInstanceChannel channel;
    // The handler refers to window, which is declared before channel and so is destroyed after it.
    // The result is not needed, because the program runs without the channel when it cannot be
    // opened.
    channel.Listen(channelPath, [&window](const HandOverBlock& block) { window.OnHandOverBlock(block); });
    window.Initialise();
    window.show();

    std::atomic<bool> ending{false};
    // The window may be gone by the time the queued call runs, so the pointer is tested there, on
    // the user-interface thread, and not when the signal arrives.
    QPointer<CMainDlg> target(&window);
    std::thread signalWaiter([&ending, &application, target, stopSignals] {
        WaitForStopSignal(stopSignals);
        if (!ending.load()) {
            QMetaObject::invokeMethod(&application, [target] {
                if (target) {
                    target->EndProgram();
                }
            }, Qt::QueuedConnection);
        }
    });
    const int status = QApplication::exec();
    // Must come before the signal below: the waiter reads it after waking, and would otherwise
    // take that wake-up for a request to end the program.
    ending.store(true);
    // Wakes the waiter if no signal came.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    // The thread refers to ending and application on this stack frame, so it has to finish before
    // Run returns.
    signalWaiter.join();
    return status;
}

} // namespace parlavox
