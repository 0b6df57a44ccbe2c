// One running copy: a later start with a host file hands it over (the 264-byte block) and ends
// without a window; SIGTERM closes the window as its close button does.

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/HandOverBlock.h"
#include "app/InstanceChannel.h"
#include "gui/WindowTestSupport.h"

using namespace parlavox;
using namespace parlavox::test;

namespace {

// PARLAVOX_BUILD_DIR has to be set: an unset variable reads as empty and would leave
// /bin/parlavox.
QString ProgramPath()
{
    return qEnvironmentVariable("PARLAVOX_BUILD_DIR") + QStringLiteral("/bin/parlavox");
}

// The environment of a started copy of the program: its own data folder, the test's runtime
// folder, no display, no leak report (Qt's libraries keep allocations for the process's life).
QProcessEnvironment ProgramEnvironment(const QString& home, const QString& runtime)
{
    // Starts from the test's own environment, so whatever the program needs to load stays; the
    // inserts replace only the four named values.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PARLAVOX_HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return environment;
}

// QVERIFY returns without a value when it fails, so this helper has to be void. The password is
// written empty whatever the entry holds, and the address goes in unescaped, so it must not
// contain markup.
void WriteHostFile(const QString& path, const HostEntry& entry)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<parlavox><host name=\"x\"><address>%1</address><password></password>"
                              "<port>%2</port><soundport>%3</soundport></host></parlavox>")
                   .arg(QString::fromStdString(entry.address))
                   .arg(entry.port)
                   .arg(entry.soundport)
                   .toUtf8());
}

// Builds a block without EncodeHandOver, so that tests can make blocks which that function would
// refuse or the program would not send.
HandOverBlock RawBlock(int32_t command, const std::string& bytes)
{
    // The braces fill the block with zeros, so a short name is followed by the zero that ends it.
    HandOverBlock block{};
    std::memcpy(block.data(), &command, 4); // this machine is little-endian, as the block is
    // Copies at most 264 - 4 = 260 bytes. A string of 300 bytes therefore fills the whole field
    // and leaves no zero in it.
    std::memcpy(block.data() + 4, bytes.data(), std::min(bytes.size(), block.size() - 4));
    return block;
}

// A prompt whose message waits, as a modal box does, running the event loop until the test lets
// it go; it counts how many are open at once.
class CWaitingPrompt final : public IPrompt {
public:
    explicit CWaitingPrompt(std::function<bool()> release) : m_release(std::move(release)) {}
    void ShowMessage(const std::string& text, PromptIcon) override
    {
        messages.push_back(text);
        // The wait below runs the event loop, so another block can arrive and call this method
        // again while the first call is still on the stack. The count would then be 2, and
        // mostOpen keeps that peak after the boxes have closed.
        ++m_open;
        mostOpen = std::max(mostOpen, m_open);
        // The wait stands on the left of the &&, so it runs even after an earlier box ran out of
        // time; the other way round, a false value would skip it.
        released = QTest::qWaitFor(m_release, 30000) && released;
        QCoreApplication::sendPostedEvents(); // what came with the last answers, while still open
        --m_open;
    }
    bool AskYesNo(const std::string&) override { return true; }

    std::vector<std::string> messages;
    int mostOpen = 0;
    bool released = true; // every box was let go before its time ran out

private:
    std::function<bool()> m_release;
    int m_open = 0;
};

} // namespace

// The first tests check the block and the command line as plain functions. The later ones use real
// sockets, and some start the built program as a second process, whose requests are answered only
// while the test runs its event loop.
class HandOverTest : public QObject {
    Q_OBJECT
private slots:
    void BlockCarriesTheCommandAndTheName_data();
    void BlockCarriesTheCommandAndTheName();
    void ReaderStopsAtTheFieldsEndWithoutAZero();
    void CommandLineNamesOneFileMadeAbsolute_data();
    void CommandLineNamesOneFileMadeAbsolute();
    void StaleSocketIsReplacedAndALiveOneIsLeftAlone();
    void SecondStartHandsTheFileToTheFirstAndEnds();
    void TooLongANameIsRefusedNotCut();
    void OtherCommandsAreAnsweredWithAnError();
    void ManyUnknownCommandsShowOneBoxAtATime();
    void SigtermClosesTheWindowAndWritesTheSettings_data();
    void SigtermClosesTheWindowAndWritesTheSettings();
};

void HandOverTest::BlockCarriesTheCommandAndTheName_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("fits");
    QTest::newRow("empty") << 0 << true;
    QTest::newRow("short") << 12 << true;
    // The field has 260 bytes and one is kept for the closing zero, so 259 is the longest name
    // that fits.
    QTest::newRow("longest") << 259 << true;
    QTest::newRow("one too long") << 260 << false;
    QTest::newRow("far too long") << 4000 << false;
}

void HandOverTest::BlockCarriesTheCommandAndTheName()
{
    QFETCH(int, length);
    QFETCH(bool, fits);
    const std::string path(static_cast<std::size_t>(length), 'p');
    const std::optional<HandOverBlock> block = EncodeHandOver(kOpenHostFileCommand, path);
    QCOMPARE(block.has_value(), fits);
    if (!fits) {
        // Without a block there is nothing to decode.
        return;
    }
    // The command is stored lowest byte first, so command 1 has to appear as the bytes 1, 0, 0, 0.
    QCOMPARE((*block)[0], uint8_t{1});
    // Joined with OR, the three bytes give 0 only if each of them is 0.
    QCOMPARE((*block)[1] | (*block)[2] | (*block)[3], 0);
    const std::optional<HandOverRequest> request = DecodeHandOver(*block);
    QVERIFY(request);
    QCOMPARE(request->command, kOpenHostFileCommand);
    QCOMPARE(request->path, path);
}

void HandOverTest::ReaderStopsAtTheFieldsEndWithoutAZero()
{
    // The 300 bytes fill the name field to its end, so a reader that looked only for a zero would
    // run past the block.
    const HandOverBlock full = RawBlock(1, std::string(300, 'x')); // no zero byte at all
    const std::optional<HandOverRequest> request = DecodeHandOver(full);
    QVERIFY(request);
    QCOMPARE(request->path.size(), kMaxHandOverPath);
    // One byte short of the 264 is refused as a whole, not read as far as it goes.
    QVERIFY(!DecodeHandOver(std::span<const uint8_t>(full.data(), 263)));
    // The length is given because the literal alone would end at the zero. Such a name is refused,
    // since a reader that stops at the first zero would get only "a".
    QVERIFY(!EncodeHandOver(1, std::string("a\0b", 3)));
    // The command is signed, and decoding does not judge it: an unknown number still gives a
    // request, and the window decides what to do with it.
    const std::optional<HandOverRequest> negative = DecodeHandOver(RawBlock(-2, "/tmp/x"));
    QVERIFY(negative);
    QCOMPARE(negative->command, -2);
}

void HandOverTest::CommandLineNamesOneFileMadeAbsolute_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::newRow("none") << QStringList{} << "";
    // A relative name is joined to the folder the program was started in, because the copy that
    // receives it may run in another one.
    QTest::newRow("relative") << QStringList{"hosts/office.xml"} << "/start/here/hosts/office.xml";
    QTest::newRow("absolute") << QStringList{"/tmp/a.xml"} << "/tmp/a.xml";
    QTest::newRow("quoted with spaces") << QStringList{"\"my hosts.xml\""} << "/start/here/my hosts.xml";
    // Several arguments are joined with single spaces, so a name with spaces works without quotes.
    QTest::newRow("in pieces") << QStringList{"my", "hosts.xml"} << "/start/here/my hosts.xml";
    // Quotes are dropped wherever they stand, not only at the two ends.
    QTest::newRow("quote inside") << QStringList{"ho\"st.xml"} << "/start/here/host.xml";
    // When nothing but quotes was given the result stays empty and does not become the start
    // folder itself.
    QTest::newRow("only quotes") << QStringList{"\"\""} << "";
}

void HandOverTest::CommandLineNamesOneFileMadeAbsolute()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    std::vector<std::string> args;
    for (const QString& argument : arguments) {
        args.push_back(argument.toStdString());
    }
    // The start folder is passed in, so the result does not depend on where the test runs.
    QCOMPARE(QString::fromStdString(HostFileFromArguments(args, "/start/here")), file);
}

void HandOverTest::StaleSocketIsReplacedAndALiveOneIsLeftAlone()
{
    QTemporaryDir runtime;
    const QString path = runtime.filePath(QStringLiteral("channel"));
    // The socket file of a copy that crashed: bound once, nobody listens on it any more.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(fd >= 0);
    // The zeros matter: the name is copied without its terminator. The path also has to be short
    // enough for sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // Closing the descriptor does not remove the file that bind() made; this is the leftover that
    // Listen has to cope with.
    QVERIFY(QFile::exists(path));

    CInstanceChannel first;
    QVERIFY(first.Listen(path, [](const HandOverBlock&) {}));
    QVERIFY(first.IsListening());
    const QFileDevice::Permissions others = QFileDevice::ReadOther | QFileDevice::WriteOther |
                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup;
    // No read or write bit for group or others. Connecting to the socket needs write permission on
    // its file, so other users are kept out.
    QVERIFY((QFile::permissions(path) & others) == 0);
    CInstanceChannel second;
    // The file exists here too, but somebody answers behind it, so the second channel has to give
    // up and leave it in place.
    QVERIFY(!second.Listen(path, [](const HandOverBlock&) {}));
    QVERIFY(first.IsListening());
}

// The first copy is the window and channel in this process; the second is the built program
// started with a host file.
void HandOverTest::SecondStartHandsTheFileToTheFirstAndEnds()
{
    auto server = StartTestServer("Handed over");
    QVERIFY(server);
    QTemporaryDir runtime;
    QTemporaryDir secondHome;
    // Set before ChannelPath() is asked. The started program gets the same folder through its
    // environment, so both arrive at the same socket.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    // Declared after the fixture, so the channel is gone before the window that its handler calls.
    CInstanceChannel channel;
    QVERIFY(channel.Listen(CInstanceChannel::ChannelPath(), [&](const HandOverBlock& block) {
        window.OnHandOverBlock(block);
    }));
    QTemporaryDir start;
    WriteHostFile(start.filePath(QStringLiteral("host.xml")), EntryOf(*server));

    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment(secondHome.path(), runtime.path()));
    // The file name is given relative to this folder, which is not the one the test runs in. The
    // first copy can open it only if the second made it absolute before handing it over.
    second.setWorkingDirectory(start.path());
    second.start(ProgramPath(), {QStringLiteral("host.xml")});
    // The first copy answers from the event loop, which runs while the test waits.
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(!QFile::exists(QDir(secondHome.path()).filePath(QStringLiteral("Parlavox.xml")))); // no window ran

    QVERIFY(fixture.WaitLoggedIn()); // the first copy opened the file (named absolutely) and connected
    // The name comes from the server, so this shows that the address and ports in the file were
    // used.
    QCOMPARE(fixture.Controller().GetSessionView().GetServerName(), std::string("Handed over"));
    QVERIFY(fixture.prompt.Messages().empty());
    qunsetenv("XDG_RUNTIME_DIR");
}

void HandOverTest::TooLongANameIsRefusedNotCut()
{
    QTemporaryDir runtime;
    QTemporaryDir home;
    int received = 0;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    CInstanceChannel channel;
    // Somebody listens, so a name that was cut and sent anyway would be counted.
    QVERIFY(channel.Listen(CInstanceChannel::ChannelPath(), [&](const HandOverBlock&) { ++received; }));
    QProcess second;
    second.setProcessEnvironment(ProgramEnvironment(home.path(), runtime.path()));
    // 300 letters and the ending make 304 bytes, well over the limit even before a folder is put
    // in front.
    second.start(ProgramPath(), {QString(300, QLatin1Char('h')) + QStringLiteral(".xml")});
    // The refusal is a message box; the offscreen platform has nobody to close it.
    QByteArray errors;
    // Each read hands out only the new output, so the pieces are collected until the text is
    // complete. The end of the process also stops the wait, and the check after it then tells the
    // two apart.
    QTRY_VERIFY_WITH_TIMEOUT((errors += second.readAllStandardError()).contains("is longer than 259 bytes") ||
                                 second.state() == QProcess::NotRunning,
                             20000);
    QVERIFY2(errors.contains("is longer than 259 bytes"), errors.constData());
    // The open message box would keep the program running, so it is ended by force.
    second.kill();
    second.waitForFinished(5000);
    QCOMPARE(received, 0);
    qunsetenv("XDG_RUNTIME_DIR");
}

void HandOverTest::OtherCommandsAreAnsweredWithAnError()
{
    CWindowFixture fixture;
    CMainDlg& window = fixture.MakeWindow();
    // Called directly, without a socket, because only the window's answer to the command matters
    // here.
    window.OnHandOverBlock(RawBlock(7, "/tmp/x.xml"));
    QCOMPARE(fixture.prompt.Messages(), std::vector<std::string>({"Received Message Command 7"}));
    // The path that came with the unknown command must not be taken over; the same path with
    // command 1 is, as the next lines show.
    QVERIFY(fixture.Controller().GetPendingHostFile().empty());
    window.OnHandOverBlock(RawBlock(1, "/tmp/x.xml"));
    QCOMPARE(fixture.Controller().GetPendingHostFile(), std::string("/tmp/x.xml"));
}

// Many connections at once, each with an unknown command: one box, the rest counted and logged.
void HandOverTest::ManyUnknownCommandsShowOneBoxAtATime()
{
    // Two descriptors a connection (both ends are in this process).
    rlimit files{};
    QVERIFY(::getrlimit(RLIMIT_NOFILE, &files) == 0);
    // A process may raise its soft limit up to the hard one without special rights, so 4096 is
    // asked for or whatever the hard limit allows.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Keeps 200 descriptors for everything else. A limit of 4096 allows 1948 pairs and is capped
    // at 1000 connections; a limit of 1024 gives (1024 - 200) / 2 = 412.
    const int connections = static_cast<int>(std::min<rlim_t>(1000, (files.rlim_cur - 200) / 2));

    QTemporaryDir runtime;
    int answered = 0;
    // The first box stays open until every sender has its answer, so all the other blocks arrive
    // while it is open.
    CWaitingPrompt prompt([&answered, connections] { return answered == connections; });
    CWindowFixture fixture;
    MainEnvironment environment;
    environment.dataFolder = fixture.DataFolder();
    environment.timing = fixture.timing;
    // The fixture supplies the folder, timing and devices, but the window is built by hand so that
    // it gets the waiting prompt.
    environment.prompt = &prompt;
    environment.soundDevice = fixture.device;
    environment.pushToTalk = fixture.pushToTalk;
    CMainDlg window(environment);
    window.Initialise();
    CInstanceChannel channel;
    const QString path = runtime.path() + QStringLiteral("/channel");
    // The channel is declared after the window and so is destroyed first; its handler holds a
    // reference to the window.
    QVERIFY(channel.Listen(path, [&window](const HandOverBlock& block) { window.OnHandOverBlock(block); }));

    const HandOverBlock block = RawBlock(7, "/tmp/x.xml");
    // Declared after the block and the counter that the handlers refer to, so the sockets are gone
    // before those are.
    std::vector<std::unique_ptr<QLocalSocket>> senders;
    for (int i = 0; i < connections; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        QLocalSocket* raw = socket.get();
        QObject::connect(raw, &QLocalSocket::connected, raw, [raw, &block] {
            raw->write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size()));
        });
        QObject::connect(raw, &QLocalSocket::readyRead, raw, [raw, &answered] {
            // One byte is enough to count a sender as answered.
            if (raw->read(1).size() == 1) {
                ++answered;
            }
        });
        // The handlers are connected first, because a local connection can be complete before this
        // call returns.
        raw->connectToServer(path);
        senders.push_back(std::move(socket));
    }
    // Announced before the event loop runs, since the warning comes during the wait. With 1000
    // connections it has to say 999: all but the one that was shown.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("^Parlavox: %1 more hand-over blocks with an unknown "
                                                        "command were refused")
                                             .arg(connections - 1)));
    // The first box opens inside this wait and runs its own wait in turn, so the answers are
    // counted at either level.
    QVERIFY(QTest::qWaitFor([&] { return answered == connections && !prompt.messages.empty(); }, 30000));
    QTRY_COMPARE(prompt.mostOpen, 1);
    QCOMPARE(prompt.messages, std::vector<std::string>({"Received Message Command 7"}));
    QVERIFY(prompt.released);
    // The next one, with no box open, is shown again.
    window.OnHandOverBlock(block);
    QCOMPARE(prompt.messages.size(), std::size_t(2));
    QCOMPARE(prompt.mostOpen, 1);
}

void HandOverTest::SigtermClosesTheWindowAndWritesTheSettings_data()
{
    QTest::addColumn<bool>("startMinimized");
    QTest::newRow("shown") << false;
    // The settings below also ask for minimizing to the tray, so the signal has to close a window
    // that the user may never have seen.
    QTest::newRow("started minimized") << true;
}

// Two runs of the program, each ended by SIGTERM: each writes the placement and keeps the
// modes the user had (push-to-talk, its combination, voice activation and its level).
void HandOverTest::SigtermClosesTheWindowAndWritesTheSettings()
{
    QFETCH(bool, startMinimized);
    QTemporaryDir runtime;
    QTemporaryDir home;
    const HotKey ctrlF5{true, false, false, false, 116};
    {
        // The inner block ends the life of this object before the program opens the same files.
        CSettingsFile preset(QDir(home.path()).filePath(QStringLiteral("Parlavox.key")).toStdString());
        QVERIFY(
            preset.CreateDefault(QDir(home.path()).filePath(QStringLiteral("Parlavox.xml")).toStdString()));
        preset.Set(setting::kPushToTalk, true);
        preset.SetHotKey(ctrlF5);
        preset.Set(setting::kVoiceActivated, true);
        // The modes are stored in advance, so the checks after each run show whether starting and
        // closing left them alone.
        preset.Set(setting::kVoiceActivationLevel, 7);
        preset.Set(setting::kStartMinimized, startMinimized);
        preset.Set(setting::kMinimizeToTray, true);
    }
    // The name is spelled out here, with the user's id at its end, and has to match the one the
    // program makes; otherwise the wait for it below runs out.
    const QString channel = QDir(runtime.path()).filePath(QStringLiteral("Parlavox v. 2.1-%1").arg(::getuid()));
    // The second run starts from what the first one wrote, so a value lost in writing or in
    // reading again would show.
    for (int run = 1; run <= 2; ++run) {
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(home.path(), runtime.path()));
        program.start(ProgramPath(), {QStringLiteral("--virtual-sound")});
        QVERIFY(program.waitForStarted(10000));
        // Up once its channel is open.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(channel), 20000);
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(20000));
        // A process that SIGTERM simply ends is reported as CrashExit. A normal exit with code 0
        // shows that the program handled the signal and left by itself.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QFile settings(QDir(home.path()).filePath(QStringLiteral("Parlavox.xml")));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray text = settings.readAll();
        QVERIFY2(text.contains("<windowplacement>") && text.contains("<volume>127</volume>"),
                 text.constData());
        // The socket file has to go with the program. If it stayed, the second run would look
        // ready before it had opened its own channel.
        QVERIFY(!QFile::exists(channel));

        // Read through a new object, so the values come from the files and not from memory.
        CSettingsFile stored(QDir(home.path()).filePath(QStringLiteral("Parlavox.key")).toStdString());
        QVERIFY(stored.Load(QDir(home.path()).filePath(QStringLiteral("Parlavox.xml")).toStdString()));
        HotKey hotKey;
        QVERIFY(stored.GetHotKey(hotKey));
        // Shows the whole settings text when the check fails.
        QVERIFY2(stored.Get(setting::kPushToTalk), text.constData());
        QVERIFY(hotKey == ctrlF5);
        QVERIFY(stored.Get(setting::kVoiceActivated));
        QCOMPARE(stored.Get(setting::kVoiceActivationLevel), 7);
    }
}

QTEST_MAIN(HandOverTest)
#include "HandOverTest.moc"
