/*
 * Turns a name into a ready, not yet shown dialog: Make compares the name with those it knows,
 * builds the dialog with fixed values and hands it to the caller, or returns null. The host
 * manager first gets a settings file in a temporary folder, and the preferences pages share one
 * sheet that is opened on the tab asked for. Prompt, settings and mixer state belong to the
 * CDialogSamples object and dialogs go on using them, so that object has to outlive what it made.
 * A new dialog needs its name both in Make and in kDialogSampleNames.
 */
#pragma once

// Every dialog of the program filled with sample values, as a person meets it: for the
// screenshots (dialog_gallery) and the tests that go over all dialogs.

#include "RecordingPrompt.h"

#include "audio/Mixer.h"
#include "audio/soundlib/VirtualDevice.h"
#include "gui/AboutBox.h"
#include "gui/ChangeStatusDlg.h"
#include "gui/ChannelDlg.h"
#include "gui/ChannelInfoDlg.h"
#include "gui/ConnectDlg.h"
#include "gui/DialogTexts.h"
#include "gui/HostManagerDlg.h"
#include "gui/InputDlg.h"
#include "gui/IpAddressesDlg.h"
#include "gui/IpAdvisor.h"
#include "gui/KickBanDlg.h"
#include "gui/ServerKeyDlg.h"
#include "gui/ServerMessagesDlg.h"
#include "gui/UserInfoDlg.h"
#include "gui/UserStatusDlg.h"
#include "gui/UserVolumeDlg.h"
#include "gui/prefs/PreferencesSheet.h"
#include "security/PinDecision.h"
#include "settings/DataFolder.h"
#include "settings/SettingsFile.h"
#include "support/FakeMixerControl.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <memory>

namespace parlavox::test {

// Two keys of a server, before and after it changed, as the samples show them.
inline constexpr const char* kSampleKeyBefore =
    "3F:A0:5C:11:8E:27:D4:90:6B:E2:41:0F:9A:73:C8:15:2D:B6:04:EE:57:91:AC:38:6F:D2:0B:84:E9:13:7A:C5";
// Has to differ from kSampleKeyBefore, or the "pin-changed" sample would have no change to warn
// about. The About box shows this one too.
inline constexpr const char* kSampleKeyNow =
    "9C:11:E4:7B:02:5A:F3:68:BD:29:90:C4:1E:86:37:DA:5F:08:A1:6C:E3:42:B9:1D:74:0E:C8:53:2A:F6:91:B7";

// Declare it before the dialogs it makes, as main in the gallery does, so that it is destroyed
// after them. It should also stay where it is: the sheet's services keep its address.
struct CDialogSamples {
    parlavox::test::CRecordingPrompt prompt;
    // The folder is removed with this object. It is declared before settings, so the settings
    // object is destroyed first and its files go after it.
    QTemporaryDir folder;
    // Empty until Settings is called. Each call puts a new object here, which ends the one a host
    // manager dialog made earlier may still refer to.
    std::unique_ptr<CSettingsFile> settings;
    PreferencesValues preferences;
    parlavox::test::FakeMixerState mixer;

    // The Preferences sheet on page `page`, with sample values, the virtual sound device
    // (ALSA and JACK) and a stand-in mixer.
    std::unique_ptr<QDialog> MakePreferences(int page)
    {
        // These lists fill the structures by position. A field added or moved in one of them
        // shifts the values after it, often without a compile error.
        preferences.general = {"Ann", true, HotKey{true, true, false, false, 0x74}, false, true, false};
        preferences.hosting = {"Rehearsal room", "stage", 10300, 10301, false, true};
        preferences.client = {true, true, 0, 0};
        preferences.sound = {false, 1, 0, 0};
        preferences.voice = {false, 1, 4};
        preferences.events = {
            "/usr/share/sounds/parlavox/newuser.wav", "", "/usr/share/sounds/parlavox/lost.wav",
            "/usr/share/sounds/parlavox/message.wav", "", ""};
        preferences.advanced = {true, -1};
        // Shared between this function and the services, so the device lives on in the sheet after
        // the function returns.
        auto device = std::make_shared<CVirtualDevice>();
        device->SetDriverNames(
            {"default", "HDA Intel PCH: ALC257 Analog (hw:0,0)", "pulse"},
            {"default", "HDA Intel PCH: ALC257 Analog (hw:0,0)", "USB headset: Audio (hw:1,0)"});
        mixer.values = {false, false, true};
        PreferencesServices services;
        services.prompt = &prompt;
        // Gives back an empty combination whatever key is pressed, so no real key capture is
        // needed.
        services.captureHotKey = [](const QKeyEvent&) { return HotKey{}; };
        services.soundDevice = device;
        // Runs when the sheet asks for a mixer, which can be after this function has returned. It
        // reaches the mixer state through this, not through a copy.
        services.makeMixer = [this] {
            return std::make_unique<CMixer>(parlavox::test::MakeFakeMixerControl(mixer));
        };
        auto sheet = std::make_unique<CPreferencesSheet>(preferences, std::move(services));
        // The page is the index of the tab, counted from 0.
        sheet->Tabs()->setCurrentIndex(page);
        return sheet;
    }

    CSettingsFile& Settings()
    {
        // Both the settings file and the password key file go into the temporary folder, so the
        // user's own settings are not touched.
        const std::filesystem::path path = folder.path().toStdString();
        settings = std::make_unique<CSettingsFile>(PasswordKeyFilePath(path));
        if (!settings->CreateDefault(SettingsFilePath(path))) {
            // qFatal ends the program, so the code below it can count on a usable file.
            qFatal("the sample settings file cannot be made");
        }
        // The entries differ in what they show: one with a password, one without, and one with
        // other ports than the rest.
        settings->AddHostManagerEntry({"Office", "voice.example.org", "s3cret", 10300, 10301});
        settings->AddHostManagerEntry({"Club house", "192.168.0.12", "", 10300, 10301});
        settings->AddHostManagerEntry({"alpha test", "10.0.0.7", "", 11000, 11001});
        return *settings;
    }

    // The names are compared exactly, case included. Only the dialog asked for is built, so a
    // settings file is made just for "host-manager".
    std::unique_ptr<QDialog> Make(const std::string& name)
    {
        if (name == "connect") {
            std::vector<HostEntry> latest{{"", "voice.example.org", "s3cret", 10300, 10301},
                                          {"", "192.168.0.12", "", 11000, 11001}};
            auto dialog = std::make_unique<CConnectDlg>(latest, kDefaultHostPort, kDefaultSoundPort, prompt);
            // Called so that the port fields are to be seen in the sample as well.
            dialog->ShowPorts();
            return dialog;
        }
        if (name == "host-manager") {
            return std::make_unique<CHostManagerDlg>(Settings(), prompt);
        }
        if (name == "create-channel") {
            auto dialog = std::make_unique<CChannelDlg>(prompt, "Create channel");
            dialog->NameEdit()->setText("Rehearsal");
            dialog->TopicEdit()->setPlainText("Thursday's rehearsal: second act");
            dialog->ProtectedBox()->setChecked(true);
            dialog->PasswordEdit()->setText("stage");
            return dialog;
        }
        if (name == "user-info") {
            UserInfoValues v{7, "Ann", "192.168.0.23", 40001, 1, 3, 250, 1234, false};
            return std::make_unique<CUserInfoDlg>(MakeUserInfoTexts(v));
        }
        if (name == "channel-info") {
            return std::make_unique<CChannelInfoDlg>("Rehearsal", "Thursday's rehearsal: second act", true,
                                                     JoinOperatorNicknames({"Bob", "Ann"}));
        }
        if (name == "user-status") {
            return std::make_unique<CUserStatusDlg>("Bob", 1, "Back after lunch, about two o'clock");
        }
        if (name == "user-volume") {
            // The callback for a moved slider does nothing, as there is no voice to make louder.
            return std::make_unique<CUserVolumeDlg>("Bob", 180, [](int) {});
        }
        if (name == "change-status") {
            return std::make_unique<CChangeStatusDlg>(1, "In a meeting");
        }
        if (name == "change-nick") {
            return std::make_unique<CInputDlg>(prompt, "Change nickname", "New nickname", false);
        }
        if (name == "admin-login") {
            // The last argument is true for the two password prompts and false for the nickname.
            auto dialog =
                std::make_unique<CInputDlg>(prompt, "Log in as admin", "Admin password of this server", true);
            dialog->InputEdit()->setText("moderate");
            return dialog;
        }
        if (name == "kick-ban") {
            return std::make_unique<CKickBanDlg>("Bob");
        }
        if (name == "channel-password") {
            auto dialog = std::make_unique<CInputDlg>(prompt, "Channel password", "Enter password", true);
            dialog->InputEdit()->setText("secret");
            return dialog;
        }
        if (name == "about") {
            return std::make_unique<CAboutBox>(kSampleKeyNow);
        }
        if (name == "pin-changed") {
            // The question is not written by hand: DecidePin gets a server known by the old key
            // that now offers the new one, and its result supplies both keys and the warning, so
            // the sample shows the text the program itself would give.
            const PinDecision changed = DecidePin(KnownServer{kSampleKeyBefore, true}, kSampleKeyNow, false);
            return std::make_unique<CServerKeyDlg>(
                ServerKeyQuestion{false, changed.pinned, changed.offered, PinWarning(changed)});
        }
        if (name == "ip-addresses") {
            return std::make_unique<CIpAddressesDlg>(
                BuildAdviceText({"127.0.0.1", "192.168.0.23", "172.17.0.1"}));
        }
        if (name == "server-messages") {
            auto dialog = std::make_unique<CServerMessagesDlg>();
            dialog->AddMessage("Evening group", "Welcome to the evening group.");
            dialog->AddMessage("Evening group", "Be kind; the Lobby is for talk, Quiet for listening.");
            return dialog;
        }
        // The order has to be that of the sheet's tabs, since the position is passed on as the
        // page: "prefs-client" is at 2 and opens tab 2.
        const char* pages[] = {"prefs-general",       "prefs-hosting", "prefs-client",  "prefs-sound-system",
                               "prefs-voice-quality", "prefs-events",  "prefs-advanced"};
        // The 7 is the number of names in pages and has to change along with them.
        for (int page = 0; page < 7; ++page) {
            if (name == pages[page]) {
                return MakePreferences(page);
            }
        }
        // An unknown name is left to the caller, who has to test for null before using the dialog.
        return nullptr;
    }
};

// The names Make knows, in the order of the dialogs' screenshots.
inline const char* const kDialogSampleNames[] = {
    "connect",      "host-manager",       "create-channel",      "user-info",     "channel-info",
    "user-status",  "user-volume",        "change-status",       "change-nick",   "channel-password",
    "about",        "ip-addresses",       "server-messages",     "prefs-general", "prefs-hosting",
    "prefs-client", "prefs-sound-system", "prefs-voice-quality", "prefs-events",  "prefs-advanced",
    "admin-login",  "kick-ban",           "pin-changed"};

} // namespace parlavox::test
