// The advice of "What is my IP-address?" over sets of addresses.
#include "gui/IpAdvisor.h"

#include <QStringList>
#include <QTest>

using namespace parlavox;

// Checks the advice on a computer's own addresses in three steps: how one address is classed,
// which text is built from a list of them, and what the running machine reports. The first two run
// over data rows, and the texts are compared character by character with expected ones put
// together from the pieces below. The last cannot know the addresses in advance, so it checks only
// their form and that a loop-back one is among them.
Q_DECLARE_METATYPE(parlavox::AddressClass)

namespace {

// Expected texts are this header, one "- " line for each address, an empty line, then one
// paragraph for each address in the same order. An empty list gives kNone alone, without the
// header.
const std::string kHeader = "Alright, here's the list of IP-addresses available on your computer:\r\n\r\n";
const std::string kNone = "Parlavox was unable to retrieve any IP-addresses from your computer.\r\n\r\n";
// Comes last, after the paragraphs, and only when no address in the list is public.
const std::string kNoPublic =
    "Since you have no public IP-addresses available you cannot host a server that is accessible by other "
    "internet users. If, however, you are allowed to configure your proxy or router try reading the section "
    "on "
    "Routers and proxies in the manual that comes with Parlavox.\r\n\r\n";

std::string LoopBack(const std::string& a)
{
    return "The IP-address \"" + a +
           "\" is for a loop-back interface and not accesible for others than yourself.\r\n\r\n";
}
std::string Private(const std::string& a)
{
    return "The IP-address \"" + a +
           "\" is a private IP-address, meaning that it can only be accessed by people from your local area "
           "network and NOT by people on the internet. You therefore cannot use this IP-address to host a "
           "Parlavox server. Still you should be able to connect to other Parlavox servers\r\n\r\n";
}
std::string Public(const std::string& a)
{
    return "The IP-address \"" + a +
           "\" is a public IP-address that is accessible from the internet, so if you host a server then "
           "tell "
           "others to join this IP-address\r\n\r\n";
}

// Data columns hold Qt's string lists, while BuildAdviceText takes standard strings.
std::vector<std::string> ToList(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list) {
        out.push_back(s.toStdString());
    }
    return out;
}

} // namespace

class IpAdvisorTest : public QObject {
    Q_OBJECT

private slots:
    void Classes_data()
    {
        QTest::addColumn<QString>("address");
        // A column of this type works only because AddressClass is declared as a metatype above;
        // QTest keeps the cells as variants.
        QTest::addColumn<AddressClass>("expected");
        QTest::newRow("loop-back") << "127.0.0.1" << AddressClass::LoopBack;
        QTest::newRow("loop-back, other") << "127.1.2.3" << AddressClass::LoopBack;
        QTest::newRow("10/8") << "10.0.0.2" << AddressClass::Private;
        // For 172 the second number decides: 16 to 31 is private. The rows take 15 and 32 as the
        // nearest values outside and 16 and 31 as the ends inside.
        QTest::newRow("172.15 below the range") << "172.15.255.255" << AddressClass::Public;
        QTest::newRow("172.16 first of the range") << "172.16.5.5" << AddressClass::Private;
        QTest::newRow("172.17 (container bridges)") << "172.17.0.1" << AddressClass::Private;
        QTest::newRow("172.31 last of the range") << "172.31.0.1" << AddressClass::Private;
        QTest::newRow("172.32 above the range") << "172.32.0.1" << AddressClass::Public;
        QTest::newRow("192.168/16") << "192.168.1.5" << AddressClass::Private;
        // 192 alone is not enough, the second number must be 168.
        QTest::newRow("192.169 public") << "192.169.1.5" << AddressClass::Public;
        QTest::newRow("public") << "8.8.8.8" << AddressClass::Public;
        QTest::newRow("public 213") << "213.1.2.3" << AddressClass::Public;
        // Five numbers are no IPv4 address. The text starts with 127 and still must not be classed
        // as loop-back.
        QTest::newRow("fourth dot reads as 0") << "127.0.0.1.5" << AddressClass::Public;
    }
    void Classes()
    {
        QFETCH(QString, address);
        QFETCH(AddressClass, expected);
        QCOMPARE(ClassifyAddress(address.toStdString()), expected);
    }

    void Texts_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QStringList{} << QString::fromStdString(kNone);
        QTest::newRow("loop-back only")
            << QStringList{"127.0.0.1"}
            << QString::fromStdString(kHeader + "- 127.0.0.1\r\n\r\n" + LoopBack("127.0.0.1") + kNoPublic);
        QTest::newRow("private only")
            << QStringList{"192.168.1.5"}
            << QString::fromStdString(kHeader + "- 192.168.1.5\r\n\r\n" + Private("192.168.1.5") + kNoPublic);
        // A single public address is enough to leave kNoPublic out, even with a private one beside
        // it.
        QTest::newRow("private and public")
            << QStringList{"10.0.0.2", "213.1.2.3"}
            << QString::fromStdString(kHeader + "- 10.0.0.2\r\n- 213.1.2.3\r\n\r\n" + Private("10.0.0.2") +
                                      Public("213.1.2.3"));
        // 172.20 lies within 16 to 31 and gets the private paragraph; 172.32 lies outside, gets
        // the public one, and so kNoPublic is missing here.
        QTest::newRow("loop-back, 172.20 and 172.32 in the system's order")
            << QStringList{"127.0.0.1", "172.20.0.3", "172.32.0.1"}
            << QString::fromStdString(kHeader + "- 127.0.0.1\r\n- 172.20.0.3\r\n- 172.32.0.1\r\n\r\n" +
                                      LoopBack("127.0.0.1") + Private("172.20.0.3") + Public("172.32.0.1"));
    }
    void Texts()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QCOMPARE(QString::fromStdString(BuildAdviceText(ToList(addresses))), expected);
    }

    // This machine has at least its loop-back interface; every address is dotted IPv4.
    void EnumeratesThisMachine()
    {
        const std::vector<std::string> addresses = EnumerateLocalAddresses();
        // Without this check an empty list would pass through the loop untested.
        QVERIFY(!addresses.empty());
        bool loopBack = false;
        for (const std::string& address : addresses) {
            // Three dots tell dotted IPv4 from IPv6, which is written with colons; the numbers
            // themselves are not checked.
            QCOMPARE(QString::fromStdString(address).count('.'), 3);
            loopBack = loopBack || ClassifyAddress(address) == AddressClass::LoopBack;
        }
        QVERIFY(loopBack);
    }
};

// No widgets are used, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(IpAdvisorTest)
#include "IpAdvisorTest.moc"
