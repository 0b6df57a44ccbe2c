// The small dialogs driven through their widgets, with a prompt that records its messages.
#include "RecordingPrompt.h"

#include "gui/AboutBox.h"
#include "gui/ChangeStatusDlg.h"
#include "gui/ChannelDlg.h"
#include "gui/ChannelInfoDlg.h"
#include "gui/ConnectDlg.h"
#include "gui/FieldChecks.h"
#include "gui/InputDlg.h"
#include "gui/IpAddressesDlg.h"
#include "gui/IpAdvisor.h"
#include "gui/UserInfoDlg.h"
#include "gui/UserStatusDlg.h"
#include "gui/UserVolumeDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

using namespace parlavox;
using parlavox::test::CRecordingPrompt;

// The dialogs are made directly, without the main window, and live on the stack of their test.
// Clicks and keys are delivered synchronously, so no event loop has to run between an action and
// its check. A refusal is read from the recording prompt with the dialog still open; an accepted
// dialog is read through its getters after it has closed.
class SmallDialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Two servers on one address: the list tells them apart by the port, and either connects
    // to its own port; a port typed after the address is taken as well.
    void LatestHostsShowTheirPort()
    {
        CRecordingPrompt prompt;
        HostEntry other{"", "127.0.0.1", "secret", 10400, 10401};
        HostEntry usual{"", "127.0.0.1", "", 10300, 10301};
        // The ports after the list are the defaults. 10400 differs from 10300 and is written
        // behind the address; 10300 is the default and is left out. Accepting untouched takes the
        // first entry whole, with its password and its sound port 10401.
        CConnectDlg dialog({other, usual}, 10300, 10301, prompt);
        QComboBox& box = *dialog.GetAddressBox();
        QCOMPARE(box.itemText(0), QString("127.0.0.1:10400"));
        QCOMPARE(box.itemText(1), QString("127.0.0.1"));
        dialog.accept();
        QCOMPARE(dialog.GetEntry(), other);

        CConnectDlg second({other, usual}, 10300, 10301, prompt);
        second.GetAddressBox()->setCurrentIndex(1);
        // setCurrentIndex does not emit `activated`, which Qt sends only for a choice made by the
        // user. The test emits it by hand, as a pick from the list would.
        emit second.GetAddressBox()->activated(1);
        second.accept();
        QCOMPARE(second.GetEntry(), usual);

        CConnectDlg typed({}, 10300, 10301, prompt);
        // The typed text is split: "localhost" stays the address and 10500 goes into the port
        // field. The sound port is not derived from it and keeps the default 10301.
        QTest::keyClicks(typed.GetAddressBox()->lineEdit(), "localhost:10500");
        QCOMPARE(typed.GetPortEdit()->text(), QString("10500"));
        typed.accept();
        QCOMPARE(typed.GetEntry(), (HostEntry{"", "localhost", "", 10500, 10301}));
        QVERIFY(prompt.messages.empty());
    }

    void InputRefusesEmptyAndKeepsBlanks()
    {
        CRecordingPrompt prompt;
        CInputDlg dialog(prompt, "Channel password", "Enter password", true);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Channel password"));
        QCOMPARE(dialog.InputEdit()->echoMode(), QLineEdit::Password);
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        // An empty input is answered with a message and the dialog stays open, so the user can go
        // on typing in the same field.
        QCOMPARE(prompt.messages, std::vector<std::string>{"Input cannot be empty"});
        QVERIFY(dialog.isVisible());
        // Two blanks count as input and come back unchanged. Trimming them would alter a password
        // that really contains blanks.
        QTest::keyClicks(dialog.InputEdit(), "  ");
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.GetInput(), std::string("  "));
    }

    void ChannelPasswordOnlyWhileTicked()
    {
        CRecordingPrompt prompt;
        CChannelDlg dialog(prompt, "Create channel");
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Create channel"));
        // The password field follows the tick box: disabled at first, enabled after one click,
        // disabled again after the second.
        QVERIFY(!dialog.PasswordEdit()->isEnabled());
        QTest::keyClicks(dialog.NameEdit(), "Lobby");
        dialog.TopicEdit()->setPlainText("Talk here");
        dialog.ProtectedBox()->click();
        QVERIFY(dialog.PasswordEdit()->isEnabled());
        QTest::keyClicks(dialog.PasswordEdit(), "secret");
        dialog.ProtectedBox()->click(); // unticked again: the typed password is not handed on
        QVERIFY(!dialog.PasswordEdit()->isEnabled());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.GetName(), std::string("Lobby"));
        QCOMPARE(dialog.GetTopic(), std::string("Talk here"));
        // "secret" was typed, but the box is not ticked at OK, so the password is empty and the
        // channel would not be protected by accident.
        QCOMPARE(dialog.GetPassword(), std::string());

        // Enter in the topic presses OK; Shift+Enter is a new line of the topic.
        CChannelDlg entered(prompt, "Create channel");
        entered.show();
        QTest::keyClicks(entered.NameEdit(), "Hall");
        QTest::keyClicks(entered.TopicEdit(), "one");
        QTest::keyClick(entered.TopicEdit(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(entered.TopicEdit(), "two");
        QTest::keyClick(entered.TopicEdit(), Qt::Key_Return);
        QCOMPARE(entered.result(), int(QDialog::Accepted));
        QCOMPARE(entered.GetTopic(), std::string("one\ntwo"));

        // The counterpart to the first dialog: with the box still ticked the same typed password
        // is handed on.
        CChannelDlg ticked(prompt, "Create channel");
        ticked.show();
        QTest::keyClicks(ticked.NameEdit(), "Vault");
        ticked.ProtectedBox()->click();
        QTest::keyClicks(ticked.PasswordEdit(), "secret");
        QTest::mouseClick(ticked.OkButton(), Qt::LeftButton);
        QCOMPARE(ticked.GetPassword(), std::string("secret"));
    }

    void ChannelNameRefusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << kEmptyChannelNameMessage;
        QTest::newRow("slash") << "a/b" << kSlashInChannelNameMessage;
    }
    void ChannelNameRefusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        CRecordingPrompt prompt;
        CChannelDlg dialog(prompt, "Create channel");
        dialog.show();
        QTest::keyClicks(dialog.NameEdit(), name);
        // The focus is moved away from the name on purpose. Otherwise the check at the end would
        // hold without the refusal having put it back there.
        dialog.TopicEdit()->setFocus();
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(prompt.messages, std::vector<std::string>{message.toStdString()});
        QVERIFY(dialog.isVisible());
        // Rejected is simply the value before any answer, so together with the visible dialog it
        // means that OK was not carried out.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // Where the platform gives the test's window no focus, no widget has it; the second half
        // lets the test pass there.
        QVERIFY(dialog.NameEdit()->hasFocus() || QApplication::focusWidget() == nullptr);
    }

    void ChangeStatusOnlineClearsTheMessage()
    {
        // Mode 1 is away and mode 0 is online, and the message can be edited only while away.
        // Going online drops the text: "back at two" is typed, yet the result is mode 0 with an
        // empty message.
        CChangeStatusDlg dialog(1, "lunch");
        dialog.show();
        QVERIFY(dialog.AwayButton()->isChecked());
        QVERIFY(dialog.MessageEdit()->isEnabled());
        dialog.MessageEdit()->setText("back at two");
        dialog.OnlineButton()->click();
        QVERIFY(!dialog.MessageEdit()->isEnabled());
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(dialog.GetStatusMode(), 0);
        QCOMPARE(dialog.GetStatusMessage(), std::string());

        // The opposite way: starting online with the field disabled, choosing Away opens it and
        // the typed message is kept.
        CChangeStatusDlg away(0, "");
        away.show();
        QVERIFY(away.OnlineButton()->isChecked());
        QVERIFY(!away.MessageEdit()->isEnabled());
        away.AwayButton()->click();
        QVERIFY(away.MessageEdit()->isEnabled());
        QTest::keyClicks(away.MessageEdit(), "gone fishing");
        QTest::mouseClick(away.OkButton(), Qt::LeftButton);
        QCOMPARE(away.GetStatusMode(), 1);
        QCOMPARE(away.GetStatusMessage(), std::string("gone fishing"));
    }

    void VolumeIsLiveAndCancelKeepsTheOldValue()
    {
        std::vector<int> applied;
        CUserVolumeDlg dialog("Ann", 100, [&](int v) { applied.push_back(v); });
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Volume for Ann"));
        QCOMPARE(dialog.Slider()->minimum(), 0);
        QCOMPARE(dialog.Slider()->maximum(), 255);
        QCOMPARE(dialog.Slider()->value(), 100);
        // Setting the slider to its starting value must not call back, or opening the dialog would
        // already apply a volume.
        QVERIFY(applied.empty());
        dialog.Slider()->setValue(180);
        // The same value again is no change for the slider and causes no second call, so three
        // settings give two entries, 180 and 20.
        dialog.Slider()->setValue(180);
        dialog.Slider()->setValue(20);
        QCOMPARE(applied, (std::vector<int>{180, 20}));
        QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
        // After Cancel GetVolume returns the starting 100 although the slider was left at 20. The
        // caller needs that value, since 20 has already been applied live.
        QCOMPARE(dialog.GetVolume(), 100);

        CUserVolumeDlg ok("Ann", 100, [](int) {});
        ok.show();
        ok.Slider()->setValue(200);
        QTest::mouseClick(ok.OkButton(), Qt::LeftButton);
        QCOMPARE(ok.GetVolume(), 200);
    }

    void ChannelInformation()
    {
        CChannelInfoDlg dialog("Lobby", "Talk here", false, "Bob, Me");
        QCOMPARE(dialog.windowTitle(), QString("Channel information"));
        QCOMPARE(dialog.NameEdit()->text(), QString("Lobby"));
        QVERIFY(dialog.NameEdit()->isReadOnly());
        QCOMPARE(dialog.TopicEdit()->toPlainText(), QString("Talk here"));
        QCOMPARE(dialog.OperatorsLabel()->text(), QString("Bob, Me"));
        QCOMPARE(dialog.ProtectedLabel()->text(), QString("No"));
        // Without operators the label stays empty rather than showing a placeholder.
        CChannelInfoDlg locked("Vault", "", true, "");
        QCOMPARE(locked.ProtectedLabel()->text(), QString("Yes"));
        QCOMPARE(locked.OperatorsLabel()->text(), QString());
    }

    void UserInformationAndStatus()
    {
        // The texts are given by position and are all strings, so two swapped fields would still
        // compile. Looking values up by their caption catches that: the fifth text, 32000, has to
        // stand beside Frequency.
        CUserInfoDlg info(UserInfoTexts{"7", "Ann", "10.0.0.9", "40001", "32000", "3/250", "12", "No"});
        QCOMPARE(info.windowTitle(), QString("User information"));
        QCOMPARE(info.ValueOf("User ID"), QString("7"));
        QCOMPARE(info.ValueOf("IP address"), QString("10.0.0.9"));
        QCOMPARE(info.ValueOf("Frequency"), QString("32000"));
        QCOMPARE(info.ValueOf("Packetloss"), QString("3/250"));
        QCOMPARE(info.ValueOf("Forward"), QString("No"));

        CUserStatusDlg status("Ann", 1, "lunch");
        QCOMPARE(status.windowTitle(), QString("Status for Ann"));
        QCOMPARE(status.StatusLabel()->text(), QString("Away"));
        QCOMPARE(status.MessageEdit()->toPlainText(), QString("lunch"));
        QCOMPARE(CUserStatusDlg("Bo", 0, "").StatusLabel()->text(), QString("Online"));
        // A mode other than 0 and 1 gives an empty label; it is not passed off as Online or Away.
        QCOMPARE(CUserStatusDlg("Bo", 5, "").StatusLabel()->text(), QString());
    }

    void AboutAndAddresses()
    {
        CAboutBox about;
        QCOMPARE(about.windowTitle(), QString("About"));
        QCOMPARE(about.ProductLabel()->text(), QString("Parlavox"));
        // pixelSize() is -1 for a font set in points, so the check also holds the size to pixels.
        QCOMPARE(about.ProductLabel()->font().pixelSize(), 38);
        QVERIFY(about.ProductLabel()->font().italic());
        QCOMPARE(about.VersionLabel()->text(), QString("2.1"));
        QCOMPARE(about.VersionLabel()->font().pixelSize(), 24);
        QVERIFY(about.VersionLabel()->font().bold());
        // No key handed in means no field at all, so the pointer has to be tested before use; the
        // box made with a key below does have it.
        QVERIFY(about.ServerKeyField() == nullptr);
        CAboutBox hosting("3F:A0:11");
        QCOMPARE(hosting.ServerKeyField()->text(), QString("3F:A0:11"));
        QVERIFY(hosting.ServerKeyField()->isReadOnly());

        // The advice is built from a given address list, so the expected text does not depend on
        // the addresses of the machine that runs the test.
        CIpAddressesDlg addresses(BuildAdviceText({"192.168.1.5"}));
        QCOMPARE(addresses.windowTitle(), QString("What is my IP-address?"));
        const QString text = addresses.TextEdit()->toPlainText();
        QVERIFY(text.startsWith("Alright, here's the list of IP-addresses available on your computer:\n\n- "
                                "192.168.1.5\n\nThe IP-address \"192.168.1.5\" is a private IP-address"));
        QVERIFY(!text.contains('\r'));
    }
};

QTEST_MAIN(SmallDialogsTest)
#include "SmallDialogsTest.moc"
