// The host manager dialog through its widgets, on a real settings file.
#include "RecordingPrompt.h"

#include "gui/HostManagerDlg.h"
#include "settings/DataFolder.h"
#include "settings/SettingsFile.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace parlavox;
using parlavox::test::CRecordingPrompt;

// Works on the widgets as a user would and checks the fields, the prompts and the settings file
// behind them. Qt Test calls init before each test, so each begins with a new folder and an empty
// host list.
class HostManagerDlgTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    // Declared after the folder, so at the end the settings object goes before the folder is
    // deleted.
    std::unique_ptr<CSettingsFile> m_settings;
    std::filesystem::path Folder() const { return m_folder->path().toStdString(); }

    static void Type(QLineEdit* edit, const QString& text)
    {
        // Typed keys add to what is already there, such as the default ports, so the field is
        // emptied first.
        edit->clear();
        QTest::keyClicks(edit, text);
    }

private slots:
    void init()
    {
        m_folder = std::make_unique<QTemporaryDir>();
        m_settings = std::make_unique<CSettingsFile>(PasswordKeyFilePath(Folder()));
        QVERIFY(m_settings->CreateDefault(SettingsFilePath(Folder())));
    }

    void EmptyListOpensWithDefaultPorts()
    {
        CRecordingPrompt prompt;
        CHostManagerDlg dialog(*m_settings, prompt);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QString("Host manager"));
        QCOMPARE(dialog.List()->count(), 0);
        QCOMPARE(dialog.PortEdit()->text(), QString("10300"));
        QCOMPARE(dialog.SoundPortEdit()->text(), QString("10301"));
        // With an empty list there is nothing to delete.
        QVERIFY(!dialog.DeleteButton()->isEnabled());
        QCOMPARE(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
        // The default button is the one Enter presses.
        QVERIFY(dialog.ConnectButton()->isDefault());
    }

    void AddSelectDeleteAndConnect()
    {
        CRecordingPrompt prompt;
        {
            // The inner block destroys this dialog, so the second one can know the hosts only from
            // the settings.
            CHostManagerDlg dialog(*m_settings, prompt);
            dialog.show();
            // No port is typed for this host, so it is added with the default ports the dialog
            // opened with.
            Type(dialog.NameEdit(), "zoo");
            Type(dialog.AddressEdit(), "z.example");
            Type(dialog.PasswordEdit(), "pz");
            QTest::mouseClick(dialog.AddUpdateButton(), Qt::LeftButton);
            QTest::mouseClick(dialog.NewButton(), Qt::LeftButton);
            QCOMPARE(dialog.NameEdit()->text(), QString());
            Type(dialog.NameEdit(), "attic");
            Type(dialog.AddressEdit(), "a.example");
            Type(dialog.PortEdit(), "2000");
            QTest::mouseClick(dialog.AddUpdateButton(), Qt::LeftButton);
            QCOMPARE(dialog.List()->count(), 2);
            // The host added second stands first; the row numbers used below depend on this.
            QCOMPARE(dialog.List()->item(0)->text(), QString("attic"));
            QVERIFY(prompt.messages.empty());
            dialog.reject(); // Cancel keeps what was added
        }
        CHostManagerDlg dialog(*m_settings, prompt);
        dialog.show();
        QCOMPARE(dialog.List()->count(), 2);
        QCOMPARE(dialog.AddressEdit()->text(), QString("a.example")); // the first line is shown
        QVERIFY(dialog.DeleteButton()->isEnabled());
        // Changing the row loads that host into the fields, its password included.
        dialog.List()->setCurrentRow(1);
        QCOMPARE(dialog.NameEdit()->text(), QString("zoo"));
        QCOMPARE(dialog.PasswordEdit()->text(), QString("pz"));

        // Letters give no usable port, so the update is refused with a message and the list stays
        // as it is.
        Type(dialog.PortEdit(), "abc");
        QTest::mouseClick(dialog.AddUpdateButton(), Qt::LeftButton);
        QCOMPARE(prompt.messages.back(), std::string(CHostManagerModel::kAddUpdateMessage));

        QTest::mouseClick(dialog.DeleteButton(), Qt::LeftButton);
        QCOMPARE(dialog.List()->count(), 1);
        // The last row was deleted, so the selection moves to the remaining one and the fields
        // follow it.
        QCOMPARE(dialog.List()->currentRow(), 0);
        QCOMPARE(dialog.NameEdit()->text(), QString("attic"));
        // Deleting reaches the settings at once, without waiting for the dialog to close.
        QCOMPARE(m_settings->GetHostManagerCount(), 1);

        dialog.SoundPortEdit()->clear();
        QTest::mouseClick(dialog.ConnectButton(), Qt::LeftButton);
        QCOMPARE(prompt.messages.back(), std::string(CHostManagerModel::kConnectMessage));
        // A refused connect leaves the dialog open so that the field can be corrected.
        QVERIFY(dialog.isVisible());
        Type(dialog.SoundPortEdit(), "2001");
        QTest::mouseClick(dialog.ConnectButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The sound port was typed but never stored with the add button, so the host comes from
        // the fields as they stand. The empty password shows that nothing of the deleted host was
        // left in them.
        QCOMPARE(dialog.GetHost(), (HostEntry{"attic", "a.example", "", 2000, 2001}));
    }
};

QTEST_MAIN(HostManagerDlgTest)
#include "HostManagerDlgTest.moc"
