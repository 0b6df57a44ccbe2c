#include "app/PushToTalk.h"

#include "client/ClientThread.h"
#include "common/Prompt.h"
#include "settings/SettingsFile.h"

namespace parlavox {

CWindowPushToTalk::CWindowPushToTalk(CSettingsFile& settings, IPrompt& prompt, INoticeSink& keyEvents, Window window,
                                     PushToTalkEnvironment environment)
    : m_settings(settings), m_prompt(prompt), m_window(std::move(window)),
      m_mixer(environment.makeMixerControl ? environment.makeMixerControl() : nullptr),
      m_keys(keyEvents, environment.keys ? *environment.keys : CKeyWatch::GetSessionEnvironment(),
             [this](const QString& text) {
                 if (m_announce)
                     m_announce(text);
             }),
      m_rules(*this, m_mixer)
{
}

CWindowPushToTalk::~CWindowPushToTalk() { Close(); }

void CWindowPushToTalk::Apply(bool on, const HotKey& hotKey)
{
    m_rules.Apply(on, hotKey);
    if (on && hotKey.IsEmpty() && m_announce)
        m_announce(QString::fromLatin1(kNoCombinationText));
}

void CWindowPushToTalk::OnHotKey(const HotKeyEvent& key)
{
    ShowIfFailed(m_prompt, m_rules.OnHotKeyEvent(key.virtualKey, key.pressed), PromptIcon::Error);
}

void CWindowPushToTalk::EndEngagement() { m_rules.EndEngagement(); }

void CWindowPushToTalk::SetTemporaryMixerInput(bool on)
{
    // Only a change of the setting acts: a Preferences OK that leaves it on neither opens a
    // mixer that failed again nor gives a mixer that could not be read another try, so each
    // cause is said once.
    if (on == m_mixerWanted) {
        return;
    }
    m_mixerWanted = on;
    if (!on) {
        m_rules.EndEngagement(); // gives the recording input back while the mixer is still open
        m_mixer.Close();
        m_rules.SetTemporaryMixerInput(false);
        return;
    }
    if (!m_mixer.IsOpen() && !OpenMixerForTemporaryInput(m_mixer)) {
        m_mixer.Close();
        m_prompt.ShowMessage(kMixerFailedText, PromptIcon::Error);
        m_rules.SetTemporaryMixerInput(false); // said now: a press says nothing more of it
        return;
    }
    m_rules.SetTemporaryMixerInput(true);
}

void CWindowPushToTalk::Close()
{
    m_rules.Apply(false, HotKey{});
    m_mixer.Close();
    m_mixerWanted = false;
}

bool CWindowPushToTalk::IsConnected() const { return m_window.isConnected(); }

bool CWindowPushToTalk::IsVoiceTransmitting() const { return m_window.isVoiceTransmitting(); }

void CWindowPushToTalk::StartTransmit()
{
    if (CClientThread* client = m_window.client())
        client->Voice().StartTransmit();
}

void CWindowPushToTalk::StopTransmit()
{
    if (CClientThread* client = m_window.client())
        client->Voice().StopTransmit();
}

void CWindowPushToTalk::SetMyselfTalking(bool talking) { m_window.setMyselfTalking(talking); }

void CWindowPushToTalk::PlayHotKeySound() { m_window.playHotKeySound(); }

void CWindowPushToTalk::WatchKeys(bool on, const HotKey& hotKey)
{
    if (on)
        m_keys.Start(hotKey);
    else
        m_keys.Stop();
}

int CWindowPushToTalk::GetMixerSelectInput() const
{
    return m_settings.Get(setting::kMixerSelectInput);
}

} // namespace parlavox
