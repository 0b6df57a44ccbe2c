// The main window's Preferences command: fills the sheet from the settings, and after OK writes
// the settings back and applies them to the session, the hosted server and push-to-talk.
#include "app/MainCommands.h"
#include "app/MainController.h"
#include "app/QtKeyMapping.h"

#include "audio/Mixer.h"
#include "audio/soundlib/PortAudioDevice.h"
#include "client/ClientThread.h"
#include "common/Prompt.h"
#include "gui/frame/CommandWindow.h"
#include "gui/prefs/PreferencesSheet.h"
#include "gui/prefs/PreferencesStore.h"
#include "server/ServerName.h"
#include "server/ServerThread.h"
#include "settings/HotKey.h"
#include "settings/SettingsFile.h"

namespace parlavox {

void CMainCommands::Preferences()
{
    // The push-to-talk combination is not listened for while the sheet is open, so that the
    // General page can capture keys; the one read here is put back after Cancel.
    HotKey hotKey;
    m_settings.GetHotKey(hotKey);
    const bool pushToTalk = m_controller.IsPushToTalk();
    m_controller.ApplyPushToTalk(false, hotKey);

    const bool connected = m_controller.GetClient() != nullptr;
    PreferencesValues values = ReadPreferences(m_settings, connected);
    const std::string nickname = values.general.nickname;

    PreferencesServices services;
    services.prompt = &m_prompt;
    services.captureHotKey = [](const QKeyEvent& event) { return CaptureHotKeyFromQtKeyEvent(event); };
    const ControllerEnvironment& environment = m_controller.GetEnvironment();
    if (!connected) {
        services.soundDevice = environment.soundDevice;
        if (!services.soundDevice) {
            services.soundDevice = std::make_shared<CPortAudioDevice>();
        }
    }
    services.makeMixer = [makeControl = environment.pushToTalk.makeMixerControl] {
        return std::make_unique<CMixer>(makeControl ? makeControl() : nullptr);
    };
    int result = QDialog::Rejected;
    {
        CPreferencesSheet sheet(values, std::move(services), &m_parent);
        result = sheet.exec();
    } // the sheet's test sound system is closed before the session's sound is touched

    if (result != QDialog::Accepted) {
        if (pushToTalk) {
            m_controller.ApplyPushToTalk(true, hotKey);
        }
        return;
    }
    // The session and the server as they are now: either may have ended while the sheet was open.
    if (values.general.nickname != nickname && m_controller.IsConnected()) {
        if (CClientThread* client = m_controller.GetClient()) {
            client->ChangeNick(values.general.nickname);
        }
    }
    if (m_controller.IsHosting()) {
        if (CServerThread* server = m_controller.GetServer()) {
            server->Core().SetServerInfo(ServerNameOrDefault(values.hosting.serverName),
                                         values.hosting.serverPassword);
        }
    }
    PreferencesAppliers appliers;
    appliers.applyVoiceActivation = [this](bool on) { m_controller.ApplyVoiceActivation(on); };
    appliers.applyPushToTalk = [this](bool on, const HotKey& key) { m_controller.ApplyPushToTalk(on, key); };
    ShowIfFailed(m_prompt, WritePreferences(m_settings, values, appliers), PromptIcon::Error);
    m_controller.GetPushToTalk().SetTemporaryMixerInput(m_settings.Get(setting::kMixerAutoSelect));
    Refresh();
}

} // namespace parlavox
