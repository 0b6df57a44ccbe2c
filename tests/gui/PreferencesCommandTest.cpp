// The Preferences command in the main window: what Cancel leaves, what OK applies to the
// session, the hosted server and push-to-talk, and a connection that ends while the sheet is open.
#include "CommandSuite.h"
#include "ModalAnswer.h"

#include "app/CommandTable.h"
#include "client/ClientThread.h"
#include "gui/prefs/GeneralPage.h"
#include "gui/prefs/HostingPage.h"
#include "gui/prefs/PreferencesSheet.h"
#include "gui/prefs/SoundSysPage.h"
#include "protocol/Commands.h"
#include "protocol/LineFields.h"
#include "server/ServerThread.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

using namespace parlavox;
using namespace parlavox::test;

namespace {

void ShowEveryPage(CPreferencesSheet& sheet)
{
    for (int i = 0; i < sheet.Tabs()->count(); ++i) {
        sheet.Tabs()->setCurrentIndex(i);
    }
}

} // namespace

class PreferencesCommandTest : public QObject, CCommandSuite {
    Q_OBJECT

    QByteArray SettingsBytes() const
    {
        QFile file(QString::fromStdString((m_fixture->DataFolder() / "Parlavox.xml").string()));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init() { Start(StartTestServer("Test server")); }
    void cleanup() { Stop(); }

    // Every page looked at and changed, then Cancel: the settings file is byte for byte as it
    // was, and push-to-talk listens again for the combination it had.
    void CancelLeavesTheFileAndPutsPushToTalkBack()
    {
        HotKey hotKey;
        hotKey.ctrl = true;
        hotKey.key = 0x54;
        m_fixture->PresetSettings().SetHotKey(hotKey);
        m_fixture->PresetSettings().Set(setting::kPushToTalk, true);
        m_fixture->PresetSettings().Set(setting::kNickname, "Me");
        m_fixture->MakeWindow();
        const QByteArray before = SettingsBytes();
        QVERIFY(!before.isEmpty());
        bool offWhileOpen = false;
        CModalAnswer<CPreferencesSheet> answer([&](CPreferencesSheet& sheet) {
            offWhileOpen = !Controller().IsPushToTalk();
            ShowEveryPage(sheet);
            sheet.General()->NicknameEdit()->setText("Other");
            sheet.General()->PushToTalkBox()->click();
            sheet.Hosting()->HostPortEdit()->setText("1");
            sheet.CancelButton()->click();
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        QVERIFY(offWhileOpen);
        QCOMPARE(SettingsBytes(), before);
        QVERIFY(Controller().IsPushToTalk());
        QCOMPARE(Controller().GetPushToTalk().GetHotKey(), hotKey);
    }

    // OK while connected and hosting: the new nickname reaches the others, the hosted server
    // takes the new name, push-to-talk switched off stays off.
    void OkAppliesToTheSessionAndTheServer()
    {
        m_fixture->PresetSettings().Set(setting::kNickname, "Me");
        m_fixture->PresetSettings().Set(setting::kPushToTalk, true);
        m_fixture->PresetSettings().Set(setting::kServerHostPort, 0);
        m_fixture->PresetSettings().Set(setting::kServerSoundPort, 0);
        m_fixture->MakeWindow();
        QVERIFY(m_fixture->ConnectTo(*m_server));
        Controller().StartHosting();
        QVERIFY(Controller().IsHosting());
        CServerThread& hosted = *Controller().GetServer();
        CRawClient bob;
        QVERIFY(bob.Login(m_server->Core().GetHostPort(), m_server->Core().GetSoundPort(), "Bob"));
        CRawClient guest;
        QVERIFY(guest.Login(hosted.Core().GetHostPort(), hosted.Core().GetSoundPort(), "Guest"));
        QVERIFY(bob.Sync().has_value());
        QVERIFY(guest.Sync().has_value());

        CModalAnswer<CPreferencesSheet> answer([&](CPreferencesSheet& sheet) {
            sheet.General()->NicknameEdit()->setText("Neo");
            sheet.General()->PushToTalkBox()->click(); // off
            sheet.Tabs()->setCurrentWidget(sheet.Hosting());
            sheet.Hosting()->ServerNameEdit()->setText("Renamed");
            // The server runs on ports the system chose; the page takes only real ones.
            sheet.Hosting()->HostPortEdit()->setText("10300");
            sheet.Hosting()->SoundPortEdit()->setText("10301");
            sheet.OkButton()->click();
            if (sheet.isVisible()) {
                sheet.reject(); // a check failed: the test fails below instead of hanging
            }
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        std::optional<std::string> update = bob.ReadUntil(cmd::UpdateUser);
        QVERIFY(update.has_value());
        QCOMPARE(StringField(*update, "nick"), std::string("Neo"));
        std::optional<std::string> renamed = guest.ReadUntil(cmd::ServerUpdate);
        QVERIFY(renamed.has_value());
        QVERIFY(renamed->find("Renamed") != std::string::npos);
        QVERIFY(!Controller().IsPushToTalk());
        std::unique_ptr<CSettingsFile> stored = m_fixture->StoredSettings();
        QCOMPARE(stored->Get(setting::kNickname), std::string("Neo"));
        QCOMPARE(stored->Get(setting::kServerName), std::string("Renamed"));
        QVERIFY(!stored->Get(setting::kPushToTalk));
        QVERIFY(WaitFor([&] { return Controller().GetSessionView().GetMyself().nickname == "Neo"; }));
    }

    // Opened while connected, the sound system page only shows; the connection ends while the
    // sheet is open and OK then still leaves the stored output system and drivers alone.
    // OK with push-to-talk off keeps the stored combination, so push-to-talk turned on later
    // has it; on without any combination, the status bar says why nothing transmits.
    void OkWithPushToTalkOffKeepsTheCombination()
    {
        const HotKey ctrlT{true, false, false, false, 0x54};
        m_fixture->PresetSettings().SetHotKey(ctrlT);
        m_fixture->MakeWindow();
        CModalAnswer<CPreferencesSheet> answer([&](CPreferencesSheet& sheet) {
            QVERIFY(!sheet.General()->PushToTalkBox()->isChecked());
            sheet.OkButton()->click();
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        HotKey stored;
        QVERIFY(m_fixture->StoredSettings()->GetHotKey(stored));
        QCOMPARE(stored, ctrlT);
        QVERIFY(Window().RunCommand(ID_PUSH_TO_TALK));
        QVERIFY(Controller().IsPushToTalk());
        QCOMPARE(Controller().GetPushToTalk().GetHotKey(), ctrlT);
        QVERIFY(Window().statusBar()->currentMessage() !=
                QString::fromLatin1(CWindowPushToTalk::kNoCombinationText));

        QVERIFY(Window().RunCommand(ID_PUSH_TO_TALK)); // off
        QVERIFY(Window().GetSettings().SetHotKey(HotKey{}));
        QVERIFY(Window().RunCommand(ID_PUSH_TO_TALK));
        QCOMPARE(Window().statusBar()->currentMessage(),
                 QString::fromLatin1(CWindowPushToTalk::kNoCombinationText));
    }

    void ConnectionDroppingWhileOpenKeepsTheDrivers()
    {
        m_fixture->device->SetDriverNames({"S0", "S1", "S2", "S3", "S4"}, {"M0", "M1", "M2", "M3"});
        m_fixture->PresetSettings().Set(setting::kOutputSystem, 2);
        m_fixture->PresetSettings().Set(setting::kInputDriver, 3);
        m_fixture->PresetSettings().Set(setting::kOutputDriver, 4);
        m_fixture->MakeWindow();
        QVERIFY(m_fixture->ConnectTo(*m_server));
        bool disabled = false;
        CModalAnswer<CPreferencesSheet> answer([&](CPreferencesSheet& sheet) {
            sheet.Tabs()->setCurrentWidget(sheet.SoundSystem());
            disabled = !sheet.SoundSystem()->AlsaButton()->isEnabled() &&
                       !sheet.SoundSystem()->InputList()->isEnabled() &&
                       !sheet.SoundSystem()->TestButton()->isEnabled();
            m_server.reset(); // the connection drops
            QVERIFY(WaitFor([&] { return !Controller().IsConnected(); }));
            sheet.OkButton()->click();
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        QVERIFY(disabled);
        std::unique_ptr<CSettingsFile> stored = m_fixture->StoredSettings();
        QCOMPARE(stored->Get(setting::kOutputSystem), 2);
        QCOMPARE(stored->Get(setting::kInputDriver), 3);
        QCOMPARE(stored->Get(setting::kOutputDriver), 4);
    }

    // Not connected, the page lists the virtual device's drivers and OK stores the choice.
    void OkStoresTheChosenDriversWhenIdle()
    {
        m_fixture->device->SetDriverNames({"Speaker A", "Speaker B"}, {"Mic A", "Mic B"});
        m_fixture->MakeWindow();
        CModalAnswer<CPreferencesSheet> answer([&](CPreferencesSheet& sheet) {
            sheet.Tabs()->setCurrentWidget(sheet.SoundSystem());
            sheet.SoundSystem()->OutputList()->setCurrentIndex(1);
            sheet.OkButton()->click();
        });
        QVERIFY(Window().RunCommand(ID_PREFERENCES));
        QVERIFY(answer.Answered());
        std::unique_ptr<CSettingsFile> stored = m_fixture->StoredSettings();
        QCOMPARE(stored->Get(setting::kOutputDriver), 1);
        QCOMPARE(stored->Get(setting::kInputDriver), 0);
        QCOMPARE(stored->Get(setting::kOutputSystem), 1);
    }
};

QTEST_MAIN(PreferencesCommandTest)
#include "PreferencesCommandTest.moc"
