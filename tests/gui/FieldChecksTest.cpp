// Port fields and channel names as the dialogs check them.
#include "gui/DialogTexts.h"
#include "gui/FieldChecks.h"

#include <QTest>

using namespace parlavox;

// Checks the dialogs' text functions without opening a dialog. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row; the slots without a table run
// once.
class FieldChecksTest : public QObject {
    Q_OBJECT

private slots:
    void Ports_data()
    {
        QTest::addColumn<QString>("text");
        // No accepted port is negative, so -1 can stand for the empty optional in the table.
        QTest::addColumn<int>("expected"); // -1: refused
        QTest::newRow("default") << "10300" << 10300;
        QTest::newRow("lowest") << "1" << 1;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("blanks around") << " 10301 " << 10301;
        QTest::newRow("zero") << "0" << -1;
        QTest::newRow("past the range") << "70000" << -1;
        // One past the highest port; cut to 16 bits it would become 0.
        QTest::newRow("65536") << "65536" << -1;
        // This is 2^32 + 10300, so a parser that kept only the low 32 bits would take it for the
        // valid port 10300.
        QTest::newRow("overflows 32 bits") << "4294977596" << -1;
        QTest::newRow("overflows 64 bits") << "99999999999999999999999" << -1;
        QTest::newRow("negative") << "-5" << -1;
        // Many number parsers accept a leading plus; a port field takes digits only, apart from
        // blanks around them.
        QTest::newRow("plus sign") << "+5" << -1;
        QTest::newRow("letters") << "abc" << -1;
        QTest::newRow("trailing letters") << "12abc" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("blank") << "  " << -1;
    }
    void Ports()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const std::optional<int32_t> port = ParsePortField(text.toStdString());
        QCOMPARE(port.value_or(-1), expected);
    }

    void HostsInLists_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default port") << "192.0.2.7" << 10300 << "192.0.2.7";
        QTest::newRow("other port") << "192.0.2.7" << 10400 << "192.0.2.7:10400";
        QTest::newRow("name") << "voice.example" << 1 << "voice.example:1";
    }
    void HostsInLists()
    {
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(QString, shown);
        // The last argument is the default port: a port equal to it is left out of the text, any
        // other is appended after a colon.
        const std::string text = HostListText(address.toStdString(), port, 10300);
        QCOMPARE(QString::fromStdString(text), shown);
        // What a list shows reads back as the same host.
        const HostAndPort back = SplitHostAndPort(text);
        QCOMPARE(QString::fromStdString(back.address), address);
        QCOMPARE(back.port.value_or(10300), port);
    }

    void TypedHostAndPort_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port"); // -1: none
        QTest::newRow("address") << "192.0.2.7"
                                 << "192.0.2.7" << -1;
        QTest::newRow("with port") << "host:10500"
                                   << "host" << 10500;
        // When the part after the colon is no valid port, nothing is split off: the whole text,
        // colon included, stays the address.
        QTest::newRow("port out of range") << "host:70000"
                                           << "host:70000" << -1;
        QTest::newRow("not a port") << "host:abc"
                                    << "host:abc" << -1;
        QTest::newRow("empty port") << "host:"
                                    << "host:" << -1;
        // Splitting at the last colon would give port 1 here, so a text with more than one colon
        // is kept whole as an address.
        QTest::newRow("several colons") << "::1"
                                        << "::1" << -1;
        // A missing address does not stop the split, so callers can get an empty address along
        // with a port.
        QTest::newRow("only a port") << ":10500"
                                     << "" << 10500;
    }
    void TypedHostAndPort()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        const HostAndPort split = SplitHostAndPort(text.toStdString());
        QCOMPARE(QString::fromStdString(split.address), address);
        QCOMPARE(split.port.value_or(-1), port);
    }

    void ChannelNames_data()
    {
        QTest::addColumn<QString>("name");
        // Empty when the name is accepted, matching the value_or("") in the test.
        QTest::addColumn<QString>("message");
        QTest::newRow("plain") << "Lobby" << "";
        QTest::newRow("blanks and backslash inside") << "a \\ b" << "";
        QTest::newRow("empty") << "" << kEmptyChannelNameMessage;
        QTest::newRow("slash") << "a/b" << kSlashInChannelNameMessage;
        QTest::newRow("leading slash") << "/a" << kSlashInChannelNameMessage;
        QTest::newRow("escaped slash") << "a\\/b" << kSlashInChannelNameMessage;
        // Followed by the slash that ends a channel path, this name would read as the escaped
        // slash of the row above, so it gets the same message.
        QTest::newRow("trailing backslash") << "a\\" << kSlashInChannelNameMessage;
    }
    void ChannelNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QCOMPARE(QString::fromStdString(CheckChannelName(name.toStdString()).value_or("")), message);
    }

    // Modes 0 to 2 have a rate; a mode outside them, on either side, gives 0 rather than the
    // nearest rate.
    void Frequencies()
    {
        QCOMPARE(BandModeSampleRate(0), 8000);
        QCOMPARE(BandModeSampleRate(1), 16000);
        QCOMPARE(BandModeSampleRate(2), 32000);
        QCOMPARE(BandModeSampleRate(3), 0);
        QCOMPARE(BandModeSampleRate(-1), 0);
    }

    void UserInfo()
    {
        UserInfoValues v;
        v.userId = 7;
        v.nickname = "Ann";
        v.address = "10.0.0.9";
        v.soundPort = 40001;
        v.bandMode = 2;
        v.packetsLost = 3;
        v.packetsReceived = 250;
        v.currentPacket = 1234;
        v.forward = true;
        // Band mode 2 is shown as its rate, 32000, and the packets as lost/received, 3/250. The
        // parentheses around the expected value keep the macro from splitting it at the commas
        // inside the braces.
        QCOMPARE(MakeUserInfoTexts(v),
                 (UserInfoTexts{"7", "Ann", "10.0.0.9", "40001", "32000", "3/250", "1234", "Yes"}));
        v.forward = false;
        QCOMPARE(MakeUserInfoTexts(v).forward, std::string("No"));
    }

    void StatusTexts()
    {
        QCOMPARE(StatusModeText(0), std::string("Online"));
        QCOMPARE(StatusModeText(1), std::string("Away"));
        // An unknown mode gives an empty text, not a fallback to Online.
        QCOMPARE(StatusModeText(2), std::string());
        // Mode 0 drops the typed message, while mode 1 keeps it.
        QCOMPARE(ChooseStatus(0, "gone fishing"), (StatusChoice{0, ""}));
        QCOMPARE(ChooseStatus(1, "gone fishing"), (StatusChoice{1, "gone fishing"}));
    }

    void Operators()
    {
        // Operators 5 and 2; only 2 is in the channel; I am 5, wherever I am.
        const std::map<int32_t, std::string> users{{2, "Bob"}, {9, "Eve"}};
        // My id 5 is not in the map, so my name comes from the last argument. Eve is in the map
        // but not among the operators, so she stays out. The result does not follow the order of
        // the ids given, 5 before 2.
        const std::vector<std::string> nicknames = OperatorNicknames({5, 2}, users, 5, "Me");
        QCOMPARE(nicknames, (std::vector<std::string>{"Bob", "Me"}));
        QCOMPARE(JoinOperatorNicknames(nicknames), std::string("Bob, Me"));
        // An operator who is elsewhere is not listed.
        QCOMPARE(OperatorNicknames({3}, users, 5, "Me"), std::vector<std::string>{});
        // The separator stands only between names: none gives an empty text, and a single name
        // stands without a comma.
        QCOMPARE(JoinOperatorNicknames({}), std::string());
        QCOMPARE(JoinOperatorNicknames({"A"}), std::string("A"));
    }
};

// Runs on a QCoreApplication, so no display is needed; a test here that made a widget would abort.
QTEST_GUILESS_MAIN(FieldChecksTest)
#include "FieldChecksTest.moc"
