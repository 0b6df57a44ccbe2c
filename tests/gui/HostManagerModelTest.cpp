// The host manager's list on a real settings file in a temporary folder.
#include "gui/HostManagerModel.h"
#include "gui/FieldChecks.h"
#include "settings/DataFolder.h"
#include "settings/SettingsFile.h"
#include "support/TestFingerprint.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace parlavox;

namespace {

using Fields = CHostManagerModel::Fields;
using parlavox::test::TestFingerprint;

// Runs the host manager's list model against a settings file on disk, so that what the model
// shows, what the settings document holds and what a second document reads back can be compared. A
// fresh folder and default settings file are made before each test. Tests that need stored entries
// add them before the model is built, since it opens showing what the settings hold at that
// moment. They then type through EditFields, call AddUpdate, Delete or Connect, and check the
// model's names, selection and fields. Changes must reach the file without a separate save, which
// Reloaded shows.
std::vector<std::string> StoredNames(const CSettingsFile& settings)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < settings.GetHostManagerCount(); ++i) {
        HostEntry entry;
        settings.GetHostManagerEntry(i, entry);
        names.push_back(entry.name);
    }
    return names;
}

} // namespace

class HostManagerModelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    // Declared after m_folder, so at the end it is destroyed before the folder is removed.
    std::unique_ptr<CSettingsFile> m_settings;

    std::filesystem::path Folder() const { return m_folder->path().toStdString(); }

    // The password and ports follow a pattern the tests rely on: AddStored("Alpha", "a.example")
    // stores the password "pw-Alpha" and the ports 10400 and 10401. Those differ from the defaults
    // 10300 and 10301, so a test can tell a loaded entry from untouched fields.
    void AddStored(const std::string& name, const std::string& address)
    {
        QVERIFY(m_settings->AddHostManagerEntry({name, address, "pw-" + name, 10400, 10401}));
    }

    // Another settings document read from the same file, as the next start of the program would.
    std::unique_ptr<CSettingsFile> Reloaded() const
    {
        // Both documents get the same key file path, and a stored password must come back readable
        // through this second one.
        auto settings = std::make_unique<CSettingsFile>(PasswordKeyFilePath(Folder()));
        if (!settings->Load(SettingsFilePath(Folder()))) {
            // QVERIFY leaves its function with a bare return, which a function returning a value
            // cannot do, so failure ends the whole program here.
            qFatal("the settings file written by the test cannot be read");
        }
        return settings;
    }

private slots:
    // QTest calls the slot of this name before each test function, and again before each data row,
    // so no entry stored by one case is seen by the next.
    void init()
    {
        // The folder comes first because Folder() reads m_folder, and both paths below are built
        // from it.
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_settings = std::make_unique<CSettingsFile>(PasswordKeyFilePath(Folder()));
        QVERIFY(m_settings->CreateDefault(SettingsFilePath(Folder())));
    }

    void EmptyOpensWithDefaults()
    {
        CHostManagerModel model(*m_settings);
        QVERIFY(model.GetNames().empty());
        // The braces leave out the sixth field, the fingerprint, which is expected to be empty as
        // well.
        QCOMPARE(model.GetFields(), (Fields{"", "", "", "10300", "10301"}));
        QVERIFY(!model.IsDeleteEnabled());
        QVERIFY(!model.GetSelection().has_value());
    }

    void OpensSortedWithTheFirstLineShown()
    {
        AddStored("zeta", "z.example");
        AddStored("Alpha", "a.example");
        AddStored("beta", "b.example");
        CHostManagerModel model(*m_settings);
        // The entries were stored as zeta, Alpha, beta; the model's order is its own and leaves
        // the stored one alone.
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"Alpha", "beta", "zeta"}));
        QCOMPARE(model.GetSelection(), std::optional<std::size_t>(0));
        QCOMPARE(model.GetFields(), (Fields{"Alpha", "a.example", "pw-Alpha", "10400", "10401"}));
        QVERIFY(model.IsDeleteEnabled());
        // The index is a line of the sorted list, so 2 means "zeta" although it was stored first.
        model.Select(2);
        QCOMPARE(model.GetFields().address, std::string("z.example"));
        model.Select(std::nullopt);
        QVERIFY(!model.IsDeleteEnabled());
    }

    void AddUpdateNewAndExisting()
    {
        AddStored("home", "h.example");
        CHostManagerModel model(*m_settings);
        model.New();
        QCOMPARE(model.GetSelection(), std::optional<std::size_t>(0)); // New keeps the selection
        model.EditFields() = {"club", "c.example", "secret", "10500", "10501"};
        QCOMPARE(model.AddUpdate(), std::optional<std::string>());
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"club", "home"}));
        QCOMPARE(model.GetSelection(), std::optional<std::size_t>(1)); // still "home"

        // The same name again replaces the entry (it moves to the end of the stored list).
        model.EditFields() = {"home", "new.example", "", "2000", "2001"};
        QCOMPARE(model.AddUpdate(), std::optional<std::string>());
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"club", "home"}));
        // Before this call the stored order was home, club. Replacing "home" removes it and
        // appends the new one, giving club, home; a replacement in place would have left home
        // first.
        QCOMPARE(StoredNames(*m_settings), (std::vector<std::string>{"club", "home"}));

        // Letter case counts: "Home" is another entry.
        model.EditFields() = {"Home", "x.example", "", "1", "65535"};
        // Ports 1 and 65535 are the two ends of the accepted range; the rows of the refusal test
        // take 0 and 65536, one step outside.
        QCOMPARE(model.AddUpdate(), std::optional<std::string>());
        // The sorting ignores case where names differ otherwise: by character codes 'H' (72) would
        // come before 'c' (99) and "Home" would be first. Only between "Home" and "home" does the
        // capital go in front.
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"club", "Home", "home"}));

        // Kept on disk: the next start sees the same list with the same values.
        const std::unique_ptr<CSettingsFile> again = Reloaded();
        CHostManagerModel reloaded(*again);
        QCOMPARE(reloaded.GetNames(), (std::vector<std::string>{"club", "Home", "home"}));
        reloaded.Select(2);
        QCOMPARE(reloaded.GetFields(), (Fields{"home", "new.example", "", "2000", "2001"}));
        reloaded.Select(0);
        QCOMPARE(reloaded.GetFields().password, std::string("secret"));
    }

    // The server key is kept with the entry in its written form, whatever case and colons it
    // was typed with; one that is no fingerprint is refused, and nothing is stored.
    void TheServerKeyIsKeptWithTheEntry()
    {
        CHostManagerModel model(*m_settings);
        std::string typed = TestFingerprint('b');
        // With the colons gone, the lower-case digits and the space put in front below, the typed
        // text differs from the written form in three ways at once.
        std::erase(typed, ':');
        model.EditFields() = {"club", "c.example", "", "10500", "10501", " " + typed};
        QCOMPARE(model.AddUpdate(), std::optional<std::string>());
        // Connect gives the written form too, not the text as typed.
        QCOMPARE(model.Connect().entry->fingerprint, TestFingerprint('B'));
        const std::unique_ptr<CSettingsFile> again = Reloaded();
        CHostManagerModel reloaded(*again);
        QCOMPARE(reloaded.GetFields().fingerprint, TestFingerprint('B'));

        model.EditFields() = {"other", "o.example", "", "10500", "10501", "3F:A0"};
        // A bad key has a message of its own, apart from the one for incomplete fields. The count
        // of 1 checked below is "club" alone.
        QCOMPARE(model.AddUpdate(), std::optional<std::string>(CHostManagerModel::kFingerprintMessage));
        QCOMPARE(model.Connect().badField, CHostManagerModel::Field::Fingerprint);
        QCOMPARE(m_settings->GetHostManagerCount(), 1);
        model.EditFields().fingerprint = "  ";
        // Blanks alone mean that no key was given, which is allowed: Connect returns an entry with
        // an empty fingerprint instead of reporting a bad field.
        QCOMPARE(model.Connect().entry->fingerprint, std::string());
    }

    // Each row spoils one field and keeps the other three valid, so a refusal can be put down to
    // that field.
    void AddUpdateRefusesIncompleteFields_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("soundport");
        QTest::newRow("no name") << ""
                                 << "h"
                                 << "1"
                                 << "2";
        QTest::newRow("no address") << "n"
                                    << ""
                                    << "1"
                                    << "2";
        QTest::newRow("port abc") << "n"
                                  << "h"
                                  << "abc"
                                  << "2";
        QTest::newRow("port 0") << "n"
                                << "h"
                                << "0"
                                << "2";
        QTest::newRow("sound port 65536") << "n"
                                          << "h"
                                          << "1"
                                          << "65536";
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid port, so the row fails
        // if the parser lets the number wrap.
        QTest::newRow("sound port overflowing") << "n"
                                                << "h"
                                                << "1"
                                                << "4294967297";
    }
    void AddUpdateRefusesIncompleteFields()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, port);
        QFETCH(QString, soundport);
        CHostManagerModel model(*m_settings);
        // The password is empty in each row, but that is no cause for refusal: other tests add
        // entries without one.
        model.EditFields() = {name.toStdString(), address.toStdString(), "", port.toStdString(),
                              soundport.toStdString()};
        QCOMPARE(model.AddUpdate(), std::optional<std::string>(CHostManagerModel::kAddUpdateMessage));
        QVERIFY(model.GetNames().empty());
        QCOMPARE(m_settings->GetHostManagerCount(), 0);
    }

    void DeleteSelectsTheNextOrLastLine()
    {
        AddStored("a", "1");
        AddStored("b", "2");
        AddStored("c", "3");
        CHostManagerModel model(*m_settings);
        model.Select(2);
        model.Delete(); // the last line: the new last line is selected
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"a", "b"}));
        QCOMPARE(model.GetSelection(), std::optional<std::size_t>(1));
        QCOMPARE(model.GetFields().name, std::string("b"));
        model.Select(0);
        model.Delete(); // the first: the line now at its place
        QCOMPARE(model.GetNames(), (std::vector<std::string>{"b"}));
        QCOMPARE(model.GetFields().name, std::string("b"));
        model.Delete(); // the only one: the list is empty, the fields keep their text
        QVERIFY(model.GetNames().empty());
        QVERIFY(!model.IsDeleteEnabled());
        QCOMPARE(model.GetFields().name, std::string("b"));
        // The deletions must have reached the file, not just the document in memory.
        QCOMPARE(Reloaded()->GetHostManagerCount(), 0);
    }

    void DeleteOfANameNotInTheListDoesNothing()
    {
        AddStored("a", "1");
        CHostManagerModel model(*m_settings);
        model.EditFields().name = "typed";
        model.Delete();
        QCOMPARE(model.GetNames(), std::vector<std::string>{"a"});
        QCOMPARE(m_settings->GetHostManagerCount(), 1);
    }

    void Connect()
    {
        CHostManagerModel model(*m_settings);
        model.EditFields() = {"", "h.example", "pw", "10300", ""};
        CHostManagerModel::ConnectResult result = model.Connect();
        QVERIFY(!result.entry.has_value());
        // An empty sound port counts as a missing field and gets the general message, while 70000
        // below is a number out of range and gets the port message together with the field to
        // blame.
        QCOMPARE(result.message, std::string(CHostManagerModel::kConnectMessage));

        model.EditFields().soundport = "70000";
        result = model.Connect();
        QVERIFY(!result.entry.has_value());
        QCOMPARE(result.message, std::string(kPortRangeMessage));
        QCOMPARE(result.badField, CHostManagerModel::Field::SoundPort);

        // The fields as they stand, whether or not they were added.
        model.EditFields().soundport = "10301";
        result = model.Connect();
        QVERIFY(result.entry.has_value());
        // The name may stay empty here, though AddUpdate would refuse it. The port texts have
        // become the numbers 10300 and 10301.
        QCOMPARE(*result.entry, (HostEntry{"", "h.example", "pw", 10300, 10301}));
        QCOMPARE(m_settings->GetHostManagerCount(), 0);
    }
};

// This main creates a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(HostManagerModelTest)
#include "HostManagerModelTest.moc"
