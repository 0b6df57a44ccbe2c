/*
 * Runs a headless client session as one event loop. Input lines, client notices and stop requests
 * are queued under m_eventLock by whichever thread has them; Run takes them out in batches and
 * handles them on its own thread, where it also watches the deadlines for connecting, retrying,
 * ending and copying figures. Handlers print events and drive the client; those that finish the
 * run call End, which only marks it, and Run then stops the input, drops the client and prints the
 * statistics. For a reconnection the client is dropped and later built anew, so m_client may be
 * null between tries.
 */
#include "tools/CliSession.h"

#include <unistd.h>

#include <algorithm>

#include "audio/EncoderThread.h"
#include "audio/soundlib/VirtualDevice.h"
#include "client/ClientThread.h"
#include "common/Clock.h"
#include "protocol/ErrorNumbers.h"
#include "tools/CliInput.h"

namespace parlavox {

namespace {

// The program's own texts for what ends or refuses a connection.
constexpr const char* kConnectFailedText = "Failed to connect to server";
constexpr const char* kConnectTimeoutText =
    "Failed to connect.\nCheck that you have specified the correct\naddress, host port and sound port.";
constexpr const char* kKickedText = "You were kicked from the server";

// How often the figures of the users of my channel are copied, so that a user who leaves keeps
// nearly all of its counts in the statistics at the end.
constexpr auto kSnapshotPeriod = std::chrono::milliseconds(200);

// The sound is heard at its own level: the master volume is full.
constexpr int kMasterVolume = 255;
constexpr int kSoftwareChannels = 32;

} // namespace

// The parameter is moved into m_options, so the printer reads the json flag from the member.
// Members are initialised in the order of their declaration, so m_options must be declared before
// m_printer, and m_timing before m_reconnect.
CCliSession::CCliSession(CliOptions options, std::ostream& out, std::ostream& err, int inputFd,
                         CliSessionEnvironment environment)
    : m_options(std::move(options)), m_timing(environment.timing), m_printer(out, m_options.json), m_err(err),
      m_inputFd(inputFd), m_device(std::move(environment.device)), m_reconnect(SteadyClock(), m_timing)
{
}

// The input is stopped before the client goes, because its callbacks queue into this object. Run
// does both itself when its loop ends; the checks here serve the other ways out.
CCliSession::~CCliSession()
{
    if (m_input) {
        m_input->Stop();
    }
    if (m_client) {
        TearDown(false);
    }
}

// Only queues the notice; HandleNotice acts on it later on Run's thread. This is also the one
// place where a growing queue pauses the connection.
void CCliSession::PostNotice(Notice notice)
{
    // The level meter is not shown here; dropping it keeps the queue short.
    if (notice.Is<VuLevel>()) {
        return;
    }
    Event event;
    event.kind = Event::Kind::Notice;
    event.notice = std::move(notice);
    {
        const std::lock_guard lock(m_eventLock);
        m_events.push_back(std::move(event));
        // The output does not keep up: the connection is not read until it has caught up, so
        // the events waiting here stay bounded (the server sees a slow reader).
        if (m_events.size() >= kMaxQueuedEvents && !m_receivePaused && m_pauseTarget != nullptr) {
            // The flag keeps the pause from being posted again for each further notice, until
            // ResumeReceivingIfCaughtUp clears it.
            m_receivePaused = true;
            m_pauseTarget->SetReceivePaused(true); // only posts
        }
    }
    // Notified after the lock is released, so that the woken loop does not run straight into it.
    m_eventReady.notify_one();
}

std::size_t CCliSession::QueuedEvents()
{
    const std::lock_guard lock(m_eventLock);
    return m_events.size();
}

// Run calls this after a batch has been printed, so the queue holds only what arrived meanwhile.
// Reading resumes at half the limit rather than just below it, which keeps the connection from
// flipping between paused and reading: with a limit of 1000 it would pause at 1000 and resume at
// 500.
void CCliSession::ResumeReceivingIfCaughtUp()
{
    const std::lock_guard lock(m_eventLock);
    if (m_receivePaused && m_events.size() <= kMaxQueuedEvents / 2 && m_pauseTarget != nullptr) {
        m_receivePaused = false;
        m_pauseTarget->SetReceivePaused(false);
    }
}

// May be called from another thread, as main's signal waiter does. The request takes its place in
// the queue, so events queued earlier are handled first.
void CCliSession::RequestStop()
{
    Event event;
    event.kind = Event::Kind::Stop;
    Queue(std::move(event));
}

// For lines, the end of input and stop requests. The pause is not considered here, since pausing
// the connection would not slow down the input.
void CCliSession::Queue(Event event)
{
    {
        const std::lock_guard lock(m_eventLock);
        m_events.push_back(std::move(event));
    }
    m_eventReady.notify_one();
}

// Runs once, before the first connection; false makes Run return the status for bad arguments. A
// device handed in through the environment is used instead of a real-time one.
bool CCliSession::PrepareDevice()
{
    if (!m_device) {
        m_device = std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    }
    // The microphone file is opened now to refuse a bad one at once; it plays from the login on.
    if (!m_options.micFile.empty()) {
        if (const Result<void> used = m_device->UseMicrophoneFile(m_options.micFile); !used) {
            m_err << used.GetFailure().message << "\n";
            return false;
        }
    }
    // Puts silence in place of the file that was just tried; StartMicrophoneWhenReady opens the
    // file again when it is to be heard.
    m_device->UseSilentMicrophone();
    if (!m_options.recordFile.empty()) {
        if (m_device->UseSpeakerFile(m_options.recordFile) != SoundError::None) {
            m_err << "Cannot write the recording " << m_options.recordFile << "\n";
            return false;
        }
    } else {
        m_device->UseNoSpeaker();
    }
    return true;
}

// Builds a new client for the first connection and again for each retry, and resets what belonged
// to the session before: view, flags, waiting join and channel path. m_known and m_micStarted are
// left alone, so the statistics cover the whole run and the microphone file is not opened a second
// time. On false the half-built client is left for BeginConnection to tear down.
bool CCliSession::StartClient()
{
    ClientEnvironment environment;
    environment.timing = m_timing;
    environment.soundDevice = m_device;
    m_client =
        std::make_unique<CClientThread>(this, 0, 0, m_options.bandMode, m_options.quality, -1, environment);
    std::vector<std::string> wanted = KnownClientExtensions();
    if (!m_options.allUsers) {
        std::erase(wanted, std::string(ext::AllUsers)); // everyone in view only when asked for
    }
    if (m_options.noEncryption) {
        std::erase(wanted, std::string(ext::Tls)); // a plain control connection, the rest as offered
    }
    // Comes last and empties the list, so it prevails over the two narrower options above.
    if (m_options.noExtensions) {
        wanted.clear();
    }
    m_client->SetWantedExtensions(std::move(wanted));
    m_client->SetOpusSettings(m_options.opus);
    m_client->SetServerIdentityRules({m_options.knownServersFile, "", m_options.requireEncryption});
    // Ties the view to the new client's generation, by which HandleNotice tells its notices from
    // those of a dropped client.
    m_view.Reset(m_client->GetGeneration());
    m_connected = false;
    m_loggedIn = false;
    m_pendingJoin.reset();
    m_myChannelPath = "/";
    {
        // Set before the client's thread starts, so that its first notices can already pause it. A
        // pause of the client before does not carry over.
        const std::lock_guard lock(m_eventLock);
        m_pauseTarget = m_client.get();
        m_receivePaused = false;
    }
    const CaptureCleaning cleaning = m_options.clean ? CaptureCleaning{} : CaptureCleaning::Off();
    const Result<void> sound = m_client->StartAudio(BandModeSampleRate(m_options.bandMode), kOutputSystemAlsa,
                                                    0, 0, kSoftwareChannels, cleaning);
    if (!sound) {
        m_err << sound.GetFailure().message << "\nCannot start the sound\n";
        return false;
    }
    // A failure here is only reported, and the connection goes on; a failed StartAudio or Start
    // gives up.
    if (const Result<void> recording = m_client->StartRecording(); !recording) {
        m_err << recording.GetFailure().message << "\n";
    }
    m_client->Voice().SetMasterVolume(kMasterVolume);
    // With TransmitMode::Never neither branch runs, and nothing is opened for sending.
    if (m_options.transmit == TransmitMode::Always) {
        m_client->Voice().StartTransmit();
    } else if (m_options.transmit == TransmitMode::Voice) {
        m_client->Voice().SetVoiceLevel(m_options.voiceLevel);
        m_client->Voice().EnableVoiceActivation(true);
    }
    if (!m_client->Start()) {
        m_err << "Failed to create new thread\n";
        return false;
    }
    return true;
}

// False means that the client could not be set up at all; it has been torn down by then, and
// callers end the run. A connection that fails at once still returns true, because the retry or
// the end has already been arranged here.
bool CCliSession::BeginConnection()
{
    if (!StartClient()) {
        TearDown(false);
        return false;
    }
    // The time allowed runs until the Connected notice, not just until ConnectToServer returns;
    // Run checks it as long as m_connected is false.
    m_connectDeadline = Clock::now() + std::chrono::milliseconds(m_timing.connectTimeout);
    const Result<void> started =
        m_client->ConnectToServer(m_options.host, m_options.port, m_options.soundPort);
    if (!started) {
        m_err << "error: " << started.GetFailure().message << "\n";
        PrintConnectFailed("connect-error", m_options.port, "", kConnectFailedText);
        // While a reconnection is going on a failure just leads to the next wait; the first
        // connection's failure ends the run.
        if (m_reconnect.IsTrying()) {
            RetryLater();
        } else {
            End(kExitConnectFailed, false);
        }
    }
    return true;
}

// Each pass waits for an event or the nearest deadline, handles the events and then judges the
// deadlines. The return value is the program's exit status.
int CCliSession::Run()
{
    // A reader of JSON learns the events' shape before anything else.
    if (m_printer.IsJson()) {
        m_printer.Print(CliEvent("started").Add("version", kCliEventsVersion));
    }
    if (!PrepareDevice()) {
        return kExitBadArguments;
    }

    m_inputIsTerminal = ::isatty(m_inputFd) == 1;
    // Both callbacks run on the reader's thread, so they do no more than fill an event and queue
    // it; the line itself is read on this thread.
    m_input = std::make_unique<CCliInput>(
        m_inputFd,
        [this](std::string line, bool tooLong) {
            Event event;
            event.kind = Event::Kind::Line;
            event.line = std::move(line);
            event.tooLong = tooLong;
            Queue(std::move(event));
        },
        [this] {
            Event event;
            event.kind = Event::Kind::EndOfInput;
            Queue(std::move(event));
        });
    m_input->Start();

    // The duration counts from here, before connecting: with --duration 10 and 3 s until the
    // login, 7 s of session remain. Waits between retries use it up as well.
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> endOfRun;
    if (m_options.durationSeconds) {
        endOfRun = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(*m_options.durationSeconds));
    }
    Clock::time_point nextSnapshot = start + kSnapshotPeriod;

    // The client is already gone, so only the reader has to be stopped, and no statistics are
    // printed.
    if (!BeginConnection()) {
        m_input->Stop();
        return kExitConnectFailed;
    }

    while (!m_ending) {
        // The next copy of the figures bounds the wait, so the loop comes round about every 200 ms
        // even when nothing happens; the other deadlines can only shorten it.
        Clock::time_point wakeUp = nextSnapshot;
        if (m_client && !m_connected) {
            wakeUp = std::min(wakeUp, m_connectDeadline);
        }
        if (const std::optional<uint32_t> retryIn = m_reconnect.GetRemainingMs()) {
            wakeUp = std::min(wakeUp, Clock::now() + std::chrono::milliseconds(*retryIn));
        }
        if (endOfRun) {
            wakeUp = std::min(wakeUp, *endOfRun);
        }
        std::deque<Event> events;
        {
            std::unique_lock lock(m_eventLock);
            // The predicate covers events queued before the wait began and wake-ups without a
            // cause. When the deadline passes first, the swap yields an empty batch.
            m_eventReady.wait_until(lock, wakeUp, [this] { return !m_events.empty(); });
            events.swap(m_events);
        }
        for (const Event& event : events) {
            // Events behind the one that ended the run are dropped, so nothing is acted on after
            // End.
            if (m_ending) {
                break;
            }
            HandleEvent(event);
        }
        ResumeReceivingIfCaughtUp();
        const Clock::time_point now = Clock::now();
        // Judged after the batch, so a Connected that was already queued sets m_connected before
        // the deadline can count against it.
        if (!m_ending && m_client && !m_connected && now >= m_connectDeadline) {
            const uint32_t limit = m_timing.connectTimeout;
            // The limit is shown in whole seconds where it divides evenly: 10000 gives "10 s",
            // 1500 gives "1500 ms".
            PrintConnectFailed("timeout", m_options.port,
                               "no answer within " + (limit % 1000 == 0 ? std::to_string(limit / 1000) + " s"
                                                                        : std::to_string(limit) + " ms"),
                               kConnectTimeoutText);
            if (m_reconnect.IsTrying()) {
                RetryLater();
            } else {
                End(kExitConnectFailed, false);
            }
        }
        // The optional is empty when no wait is running, and an empty one never equals 0, so this
        // passes only when a try is due.
        if (!m_ending && m_reconnect.GetRemainingMs() == 0u) {
            TryReconnect();
        }
        if (!m_ending && endOfRun && now >= *endOfRun) {
            End(kExitOk, m_connected);
        }
        // The next copy is reckoned from now, not from the missed time, so a slow pass is not
        // followed by several copies in a row.
        if (now >= nextSnapshot) {
            SnapshotUsers();
            nextSnapshot = now + kSnapshotPeriod;
        }
    }

    // The order matters: the input stops first, then the figures and byte counts are read while
    // the client still exists, and only then is it dropped. After a loss without a client the byte
    // counts are 0.
    m_input->Stop();
    SnapshotUsers();
    const uint32_t rx = m_client ? m_client->Voice().GetRxBytes() : 0;
    const uint32_t tx = m_client ? m_client->Voice().GetTxBytes() : 0;
    TearDown(m_sendQuit);
    PrintStats(rx, tx);
    return m_exitCode;
}

// Only marks the end; Run's loop sees the mark and does the work. The first call wins, so a later
// reason cannot replace the exit status. sendQuit says whether TearDown is to send the quit line.
void CCliSession::End(int exitCode, bool sendQuit)
{
    if (m_ending) {
        return;
    }
    m_ending = true;
    m_exitCode = exitCode;
    m_sendQuit = sendQuit;
}

void CCliSession::TearDown(bool sendQuit)
{
    if (!m_client) {
        return;
    }
    {
        // PostNotice uses m_pauseTarget under the same lock, so after this block it can no longer
        // reach the client that is about to go.
        const std::lock_guard lock(m_eventLock);
        m_pauseTarget = nullptr;
    }
    // The window's order: no notice after this, the quit line while connected, then the
    // connection, the thread and the sound (which completes the recording).
    if (!CClientThread::Drop(std::move(m_client), sendQuit,
                             std::chrono::milliseconds(m_timing.threadStopWait))) {
        m_err << "The client thread did not end in time\n";
    }
}

// Lines are counted before they are read, blank ones too, because the end of input is judged by
// whether there was any line.
void CCliSession::HandleEvent(const Event& event)
{
    switch (event.kind) {
    case Event::Kind::Notice:
        HandleNotice(event.notice);
        break;
    case Event::Kind::Line:
        ++m_inputLines;
        HandleLine(event.line, event.tooLong);
        break;
    case Event::Kind::EndOfInput:
        // With a duration the run goes on to its end; without one the input is the run, unless
        // it was never there: a bot or a service without a terminal and with nothing to read
        // stays until a signal or the connection's end.
        if (!m_loggedIn && m_inputLines == 0 && !m_inputIsTerminal) {
            break;
        }
        if (!m_options.durationSeconds) {
            End(kExitOk, m_connected);
        }
        break;
    case Event::Kind::Stop:
        End(kExitOk, m_connected);
        break;
    }
}

// Apply brings the view up to date first, so the handlers below read the new state from m_view.
// Those that need a user who has just been removed ask FindLastKnown.
void CCliSession::HandleNotice(const Notice& notice)
{
    // Only the client that runs now counts: one dropped for a retry says nothing more.
    if (!m_client || notice.generation != m_client->GetGeneration() || !m_view.Apply(notice)) {
        return; // of a session before this one
    }
    // There is no catch-all handler: a new kind of notice does not compile until it is given a
    // place in this list.
    std::visit(
        Overloaded{
            [this](const Connected&) {
                m_connected = true;
                m_printer.Print(CliEvent("connected"));
                // The answer to the login comes later, as Accepted or as a CommandError.
                m_client->Login(m_options.nick, m_options.password);
            },
            [this](const ConnectFailed& failed) {
                const std::string reason = !failed.reason.empty() ? failed.reason : "connect-error";
                // The sound port is named when the sound connection got no answer, the control
                // port otherwise; with the defaults that is 10301 or 10300.
                PrintConnectFailed(reason, reason == "no-sound-answer" ? m_options.soundPort : m_options.port,
                                   failed.text, kConnectFailedText);
                // Another try meets the same server.
                if (IsServerIdentityRefusal(reason)) {
                    End(kExitServerKeyRefused, false);
                } else if (m_reconnect.IsTrying()) {
                    RetryLater();
                } else {
                    End(kExitConnectFailed, false);
                }
            },
            [this](const Accepted&) { HandleChannelsChanged(true); },
            [this](const OneOf<ChannelsAdded, ChannelUpdated, ChannelRemoved, ChannelJoined> auto&) {
                HandleChannelsChanged(false);
            },
            // An added user as the notice carries it, so that one removed right after is still
            // named; the others as the view holds them.
            [this](const UserAdded& added) { HandleUser("user-added", added.user.id, &added.user); },
            [this](const UserUpdated& updated) { HandleUser("user-updated", updated.user.id, nullptr); },
            [this](const MyselfUpdated& updated) { HandleUser("user-updated", updated.myself.id, nullptr); },
            [this](const UserRemoved& removed) { HandleUser("user-removed", removed.user.id, nullptr); },
            [this](const PresenceChanged& changed) { HandlePresence("presence", changed.user); },
            [this](const PresenceGone& gone) {
                const UserValue* known = m_view.FindLastKnown(gone.user.id); // also one of my channel
                HandlePresence("presence-gone", known != nullptr ? *known : gone.user);
            },
            [this](const MessageReceived& received) { HandleMessage(received); },
            [this](const UserTalking& talking) {
                m_printer.Print(CliEvent("user-talking").Add("id", talking.id));
            },
            [this](const UserSilent& silent) {
                m_printer.Print(CliEvent("user-silent").Add("id", silent.id));
            },
            [this](const AdminAccepted&) { m_printer.Print(CliEvent("admin")); },
            [this](const UserUnheard& unheard) {
                m_printer.Print(CliEvent("user-unheard").Add("id", unheard.id));
            },
            [this](const CommandError& error) { HandleCommandError(error.number); },
            [this](const Kicked&) {
                m_printer.Print(CliEvent("kicked").Add("text", kKickedText));
                // Ends the run directly, so a kick is not followed by a retry even with
                // --reconnect, unlike the two losses below.
                End(kExitSessionEnded, false);
            },
            [this](const ServerQuit&) { HandleSessionLost("server-quit"); },
            [this](const ConnectionLost&) { HandleSessionLost("connection-lost"); },
            [this](const ServerUpdated&) {
                m_printer.Print(CliEvent("server-updated").Add("name", m_view.GetServerName()));
            },
            [this](const ServerMessage& message) {
                m_printer.Print(CliEvent("server-message").Add("text", message.text));
            },
            [this](const JoinHeld& held) { m_printer.Print(CliEvent("join-held").Add("text", held.text)); },
            [this](const PlaybackFailed& failure) { m_err << failure.text << "\n"; },
            [this](const ServerKeyQuestion& question) { HandleServerKeyQuestion(question); },
            [this](const ServerKeyNotKept& notKept) { m_err << notKept.text << "\n"; },
            [this](const ChannelMessage& message) {
                m_printer.Print(CliEvent("channel-message")
                                    .Add("from", message.from)
                                    .Add("nick", message.nickname)
                                    .Add("channel", message.channelPath)
                                    .Add("time", message.time)
                                    .Add("text", message.text)
                                    .Add("history", message.history));
            },
            [this](const ChannelMessageSent& sent) {
                m_printer.Print(CliEvent("said").Add("delivered", sent.delivered).Add("missed", sent.missed));
            },
            [this](const ChannelHistoryCleared& cleared) {
                m_printer.Print(CliEvent("history-cleared").Add("channel", cleared.channelPath));
            },
            // Not shown here: the level meter is dropped as it is posted, the voice gate's
            // state is in the statistics, and there is no hosted server or push-to-talk key.
            [](const OneOf<VuLevel, VoiceStarted, VoiceStopped, ServerStartFailed, HotKeyEvent> auto&) {},
        },
        notice.event);
}

// The events come out in a fixed order: logged-in, channels-changed, then joined.
void CCliSession::HandleChannelsChanged(bool accepted)
{
    // `accepted` brings myself: the login is through.
    const bool justLoggedIn = accepted && !m_loggedIn && m_view.IsLoggedIn();
    if (justLoggedIn) {
        m_loggedIn = true;
        m_printer.Print(CliEvent("logged-in").Add("id", m_view.GetMyId()).Add("nick", m_options.nick));
    }
    m_printer.Print(CliEvent("channels-changed"));
    const std::string& path = m_view.GetMyChannel().GetPath();
    if (path != m_myChannelPath || m_pendingJoin == path) {
        m_myChannelPath = path;
        m_pendingJoin.reset();
        m_printer.Print(CliEvent("joined").Add("channel", path));
    }
    // Kept behind the comparison above. Were the --join requested earlier, a join of "/" would
    // match the current path at once and be reported as done before the server had answered.
    if (justLoggedIn) {
        OnLoggedIn();
    }
    StartMicrophoneWhenReady();
}

// The loss is printed before its consequence, which is either a reconnecting event or the end of
// the run.
void CCliSession::HandleSessionLost(const char* eventName)
{
    m_printer.Print(CliEvent(eventName));
    if (!ReconnectAfterLoss()) {
        End(kExitSessionEnded, false);
    }
}

// True means that another try has been scheduled and the run goes on.
bool CCliSession::ReconnectAfterLoss()
{
    if (!m_options.reconnect) {
        return false;
    }
    // A loss during a try comes before the login, when m_loggedIn is false. It has to be caught
    // ahead of the next check, which would end the run.
    if (m_reconnect.IsTrying()) {
        RetryLater();
        return true;
    }
    // Only a session that was logged in is tried again: a refused first connection ends the run.
    if (!m_loggedIn) {
        return false;
    }
    // Copied while the client still holds the figures of the lost session; TearDown takes them
    // away.
    SnapshotUsers();
    TearDown(false);
    m_connected = false;
    m_loggedIn = false;
    m_reconnect.Start();
    PrintReconnecting();
    return true;
}

// The failed client is dropped here, and TryReconnect builds the next one when the wait is over.
// TryFailed has to come before the printing, which shows the new wait.
void CCliSession::RetryLater()
{
    TearDown(false);
    m_connected = false;
    m_loggedIn = false;
    m_reconnect.TryFailed();
    PrintReconnecting();
}

// False from BeginConnection is a failure of the sound or the thread on this machine, and it ends
// the run instead of being tried again.
void CCliSession::TryReconnect()
{
    m_reconnect.TryStarted();
    if (!BeginConnection()) {
        End(kExitConnectFailed, false);
    }
}

// The number printed is that of the try to come: with GetTries at 2 the line says 3.
void CCliSession::PrintReconnecting()
{
    m_printer.Print(CliEvent("reconnecting")
                        .Add("in", static_cast<int64_t>(m_reconnect.GetRemainingSeconds().value_or(0)))
                        .Add("try", m_reconnect.GetTries() + 1));
}

// Only a login stops the retrying; a connection lost before it still counts as a failed try. This
// runs after each login, which is how --join is repeated after a reconnection.
void CCliSession::OnLoggedIn()
{
    m_reconnect.Stop();
    if (!m_options.join.empty()) {
        RequestJoin(NormalizeChannelPath(m_options.join), "", "");
    }
}

// The path must be in the view's form, /A/B/, because HandleChannelsChanged compares the two as
// text. One join waits at a time: a new request takes the place of the old path.
void CCliSession::RequestJoin(const std::string& path, const std::string& password, const std::string& topic)
{
    m_pendingJoin = path;
    m_client->JoinChannel(path, password, topic);
}

// Asked again after channel changes and refused joins, as either may clear the last obstacle. A
// waiting join holds the file back so that its beginning is not played in the channel being left.
void CCliSession::StartMicrophoneWhenReady()
{
    if (m_micStarted || m_options.micFile.empty() || !m_loggedIn || m_pendingJoin) {
        return;
    }
    // Set before the file is opened, so a failure is reported once and not tried again at the next
    // channel change.
    m_micStarted = true;
    if (const Result<void> used = m_device->UseMicrophoneFile(m_options.micFile); !used) {
        m_err << used.GetFailure().message << "\n";
    }
}

// `added` is given only for a new user; otherwise the view's last knowledge is used. If that is
// missing too, the event carries just the id.
void CCliSession::HandleUser(const char* eventName, int32_t id, const UserValue* added)
{
    // An update or removal of a user the view never had names nobody.
    const UserValue* shown = added != nullptr ? added : m_view.FindLastKnown(id);
    CliEvent event(eventName);
    event.Add("id", id);
    if (shown != nullptr) {
        event.Add("nick", shown->nickname)
            .Add("channel", shown->channelPath)
            .Add("forward", shown->forward)
            .Add("status", shown->statusMode == 1 ? "away" : "online")
            .Add("status-message", shown->statusMessage);
        if (id != m_view.GetMyId()) {
            // The nickname is kept at once, so a user who comes and goes between two copies of the
            // figures still appears in the statistics.
            m_known[id].nick = shown->nickname;
        }
    }
    m_printer.Print(event);
}

void CCliSession::HandlePresence(const char* eventName, const UserValue& user)
{
    m_printer.Print(CliEvent(eventName)
                        .Add("id", user.id)
                        .Add("nick", user.nickname)
                        .Add("channel", user.channelPath)
                        .Add("status", user.statusMode == 1 ? "away" : "online")
                        .Add("status-message", user.statusMessage));
}

// A sender unknown to the view leaves both nick and text empty; the id is printed either way.
void CCliSession::HandleMessage(const MessageReceived& received)
{
    const int32_t from = received.message.senderId;
    // A message to oneself comes from myself, whom the view knows as well.
    const UserValue* sender = m_view.FindLastKnown(from);
    m_printer.Print(CliEvent("message")
                        .Add("from", from)
                        .Add("nick", sender != nullptr ? sender->nickname : std::string())
                        .Add("text", sender != nullptr ? received.message.text : std::string()));
}

// With --trust-new-key the answer lets the connection go on; without it the run ends unanswered,
// also during a reconnection. A downgrade offers no key, so that field is left out.
void CCliSession::HandleServerKeyQuestion(const ServerKeyQuestion& question)
{
    const char* reason = question.downgrade ? "downgrade" : "key-changed";
    if (m_options.trustNewKey) {
        CliEvent event("server-key-trusted");
        event.Add("reason", reason).Add("pinned", question.pinned);
        if (!question.downgrade) {
            event.Add("offered", question.offered);
        }
        m_printer.Print(event);
        m_client->AnswerServerKey(true);
        return;
    }
    CliEvent event("connect-failed");
    event.Add("reason", reason).Add("host", m_options.host).Add("port", m_options.port);
    event.Add("pinned", question.pinned);
    if (!question.downgrade) {
        event.Add("offered", question.offered);
    }
    m_printer.Print(event.Add("text", question.text));
    End(kExitServerKeyRefused, false);
}

// Each error is printed; two of them then end the run, even during a reconnection. The connection
// still stands at that point, so the quit line is asked for.
void CCliSession::HandleCommandError(int number)
{
    m_printer.Print(CliEvent("command-error").Add("number", number).Add("text", ErrorSentence(number)));
    if (number == ERR_WRONG_SERVER_PASSWORD) {
        End(kExitWrongPassword, true);
        return;
    }
    if (number == ERR_SERVER_FULL) {
        End(kExitServerFull, true);
        return;
    }
    // A refused join is the answer to the join that waits (the server answers in order).
    if (m_pendingJoin && (number == ERR_WRONG_CHANNEL_PASSWORD || number == ERR_CHANNEL_NOT_FOUND ||
                          number == ERR_NO_CHANNEL || number == ERR_TOO_MANY_WAITING)) {
        m_pendingJoin.reset();
        StartMicrophoneWhenReady();
    }
}

// `cause` is the particular detail, such as "no answer within 10 s", and is left out when empty;
// `text` is the general sentence.
void CCliSession::PrintConnectFailed(const std::string& reason, int port, const std::string& cause,
                                     const char* text)
{
    CliEvent event("connect-failed");
    event.Add("reason", reason).Add("host", m_options.host).Add("port", port);
    if (!cause.empty()) {
        event.Add("cause", cause);
    }
    m_printer.Print(event.Add("text", text));
}

// Writes the latest figures over the earlier ones and removes nobody, so users who have left keep
// their last copy. A user without a playback or path figures at the moment keeps what was copied
// before.
void CCliSession::SnapshotUsers()
{
    if (!m_client) {
        return;
    }
    for (const auto& [id, user] : m_view.GetMyChannel().users) {
        KnownUser& known = m_known[id];
        known.nick = user.nickname;
        // A user met again after a rejoin has a new playback, and its counts start again.
        if (const auto sound = m_client->Voice().GetUserSound(id)) {
            known.received = sound->figures.received;
            known.lost = sound->figures.lost;
            known.late = sound->figures.late;
        }
        if (auto path = m_client->GetPathFigures(id)) {
            known.path = std::move(path);
        }
    }
}

// While the path is unknown `way` stays empty and the reason is an empty string. Without any path
// figures a default PathFigures fills the fields, so each user's record has the same ones.
void CCliSession::AddPathFields(CliRecord& record, const KnownUser& known)
{
    record.Add("late", known.late);
    const PathFigures path = known.path.value_or(PathFigures{});
    std::optional<std::string> way;
    if (path.path != VoicePath::Unknown) {
        way = path.path == VoicePath::Direct ? "direct" : "relayed";
    }
    record.Add("path", way).Add("why", way ? PathText(path) : std::string());
    record.Add("rtt_ms", path.rttMs).Add("received_10s", path.received).Add("lost_10s", path.lost);
    record.Add("late_10s", path.late);
    record.Add("jitter_ms", path.jitterMs).Add("depth_ms", path.depthMs);
}

// Works from the copies in m_known, since at the end of the run the client is already gone; the
// byte counts are passed in for the same reason.
void CCliSession::PrintStats(uint32_t rx, uint32_t tx)
{
    std::vector<CliRecord> users;
    for (const auto& [id, known] : m_known) {
        // SnapshotUsers copies the channel's users without leaving out my own id, so it is skipped
        // here.
        if (id == m_view.GetMyId()) {
            continue;
        }
        CliRecord record;
        record.Add("id", id).Add("nick", known.nick).Add("received", known.received).Add("lost", known.lost);
        AddPathFields(record, known);
        users.push_back(std::move(record));
    }
    m_printer.Print(CliEvent("stats")
                        .Add("rx", static_cast<int64_t>(rx))
                        .Add("tx", static_cast<int64_t>(tx))
                        .Add("users", std::move(users)));
}

} // namespace parlavox
