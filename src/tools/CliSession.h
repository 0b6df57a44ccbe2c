#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "client/ReconnectSchedule.h"
#include "client/PathWatch.h"
#include "client/SessionView.h"
#include "common/Notice.h"
#include "common/Timing.h"
#include "tools/CliCommands.h"
#include "tools/CliOptions.h"
#include "tools/NoticePrinter.h"

namespace parlavox {

class CClientThread;
class CCliInput;
class CVirtualDevice;

// What a session runs with besides its options. Tests shrink the connect time-out.
struct CliSessionEnvironment {
    Timing timing = Timing::Default();
    // The sound device of the client; null: a virtual device with a real-time clock.
    std::shared_ptr<CVirtualDevice> device;
};

// One run of parlavox-cli: a client on the virtual sound device that connects, logs in with the
// nickname and password when its sound link is up, joins --join, and then serves the commands
// of its input and prints every notice, until quit, --duration, the end of the input (without
// --duration), or the end of the connection.
//
// The microphone file starts playing once the login is accepted and, with --join, that channel
// is joined (or the join was refused), so a script knows that what it plays can be heard.
//
// Threads: Run, and everything it does with the client, on the caller's thread (the program's
// main thread). PostNotice (the client's threads) and the input reader only queue events for it;
// RequestStop may be called from any thread (a signal handler's thread).
class CCliSession final : public INoticeSink {
public:
    CCliSession(CliOptions options, std::ostream& out, std::ostream& err, int inputFd,
                CliSessionEnvironment environment = {});
    ~CCliSession() override;
    CCliSession(const CCliSession&) = delete;
    CCliSession& operator=(const CCliSession&) = delete;

    // Runs the session to its end; the exit status of the program.
    int Run();
    // Ends the session like `quit`. Thread contract: any thread.
    void RequestStop();

    // Thread contract: any thread; queues the notice and returns. With kMaxQueuedEvents waiting,
    // the client stops reading the connection until the main loop has caught up.
    void PostNotice(Notice notice) override;

    // Events waiting for the main loop, at most about kMaxQueuedEvents. Thread contract: any.
    static constexpr std::size_t kMaxQueuedEvents = 1024;
    std::size_t QueuedEvents();

private:
    struct Event {
        enum class Kind { Notice, Line, EndOfInput, Stop } kind = Kind::Notice;
        Notice notice;
        std::string line;
        bool tooLong = false;
    };
    // What the session last knew of the sound of a user of its channel; kept after the user
    // has gone, for the statistics at the end.
    struct KnownUser {
        std::string nick;
        int received = 0;
        int lost = 0;
        int late = 0;
        std::optional<PathFigures> path; // as last seen while in my channel
    };
    using Clock = std::chrono::steady_clock;

    bool PrepareDevice();
    bool StartClient();
    // A new client that connects to the host; false when it could not even start.
    bool BeginConnection();
    // --reconnect: the session was lost (or the try of it failed); true when it is tried again.
    // The server quit or the connection went: says so, and tries again or ends the run.
    void HandleSessionLost(const char* eventName);
    bool ReconnectAfterLoss();
    // The try of the retries failed: the client goes and the next try waits its turn.
    void RetryLater();
    void TryReconnect();
    void PrintReconnecting();
    void Queue(Event event);
    // Reads the connection again once half the queue bound has been worked off (main thread).
    void ResumeReceivingIfCaughtUp();
    void HandleEvent(const Event& event);
    void HandleNotice(const Notice& notice);
    void HandleLine(const std::string& line, bool tooLong);
    void HandleChannelsChanged(bool accepted);
    // `added`: the user as an added notice carries it; null for the others.
    void HandleUser(const char* eventName, int32_t id, const UserValue* added);
    // A user of another channel, as everyone in view tells of it (--all-users).
    void HandlePresence(const char* eventName, const UserValue& user);
    void HandleMessage(const MessageReceived& received);
    void HandleCommandError(int number);
    // The server's key changed or its encryption is gone: taken with --trust-new-key, else the
    // end of the run before the login.
    void HandleServerKeyQuestion(const ServerKeyQuestion& question);
    void OnLoggedIn();
    void StartMicrophoneWhenReady();
    void RequestJoin(const std::string& path, const std::string& password, const std::string& topic);

    // Commands (main thread). Each either acts or prints why not.
    void Execute(const CliCommand& command);
    bool RequireLogin();
    bool RequireUserInMyChannel(int id);
    // Refuses (bad-command) unless the session uses the chat extension.
    bool RequireChat();
    void PrintUsers();
    void Refuse(const std::string& reason);

    // Copies the figures of every user of my channel into the known users. Main thread.
    void SnapshotUsers();
    // The connect-failed line: what failed (`reason`), the host and port, the cause in words
    // when known, and the program's own text.
    void PrintConnectFailed(const std::string& reason, int port, const std::string& cause, const char* text);
    // Sets the exit status and whether `quit` is sent; the loop ends after the current event.
    void End(int exitCode, bool sendQuit);
    void TearDown(bool sendQuit);
    void PrintStats(uint32_t rx, uint32_t tx);
    // The path figures of a user in the stats event.
    static void AddPathFields(CliRecord& record, const KnownUser& known);

    const CliOptions m_options;
    const Timing m_timing;
    CNoticePrinter m_printer;
    std::ostream& m_err;
    const int m_inputFd;
    std::shared_ptr<CVirtualDevice> m_device;
    std::unique_ptr<CClientThread> m_client;
    std::unique_ptr<CCliInput> m_input;

    // Guards m_events; taken by PostNotice, the input reader, RequestStop and the main loop.
    std::mutex m_eventLock;
    std::condition_variable m_eventReady;
    std::deque<Event> m_events;
    bool m_receivePaused = false;           // the client was asked to stop reading the connection
    CClientThread* m_pauseTarget = nullptr; // m_client while it may be asked; not owned

    // Main thread only.
    CSessionView m_view;      // the picture, built from the notices
    bool m_connected = false; // the sound link is up and the login was sent
    bool m_loggedIn = false;
    bool m_inputIsTerminal = false;
    int m_inputLines = 0; // read so far
    bool m_ending = false;
    bool m_sendQuit = false;
    int m_exitCode = kExitOk;
    bool m_micStarted = false;
    std::optional<std::string> m_pendingJoin; // a join sent and not yet answered
    std::string m_myChannelPath = "/";
    std::map<int, KnownUser> m_known;
    Clock::time_point m_connectDeadline; // of the connection that is being made
    CReconnectSchedule m_reconnect;
};

} // namespace parlavox
