#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/KeyWatch.h"
#include "audio/Mixer.h"
#include "hotkey/PushToTalk.h"

namespace parlavox {

class CClientThread;
class CSettingsFile;
class IPrompt;

// What push-to-talk runs with; the defaults are the session's own keyboard and sound card.
struct PushToTalkEnvironment {
    // Where the key events may come from; none: this session's (CKeyWatch::GetSessionEnvironment).
    std::optional<CKeyWatch::Environment> keys;
    // The recording-input control of the temporary input; null: the ALSA mixer.
    std::function<std::unique_ptr<IMixerControl>()> makeMixerControl;
};

// Push-to-talk as the main window runs it: the press and release rules of CPushToTalk over the
// window's state, the key watch that feeds them, and the mixer of the temporary recording
// input. The controller owns it and tells it of the session's end and of closing.
//
// Thread contract: the user-interface thread only. Key events arrive as HotKeyEvent notices
// through the controller's sink.
class CWindowPushToTalk final : private IPushToTalkHost {
public:
    static constexpr const char* kMixerFailedText =
        "Failed to initialize mixer for temporary\r\ninput device. Check that the device is available in\r\n"
        "File -> Preferences -> Advanced";

    // What it needs of the window, read at each use.
    struct Window {
        std::function<bool()> isConnected;
        std::function<bool()> isVoiceTransmitting;
        std::function<CClientThread*()> client;
        std::function<void(bool talking)> setMyselfTalking;
        std::function<void()> playHotKeySound;
    };

    CWindowPushToTalk(CSettingsFile& settings, IPrompt& prompt, INoticeSink& keyEvents, Window window,
                      PushToTalkEnvironment environment);
    ~CWindowPushToTalk() override;
    CWindowPushToTalk(const CWindowPushToTalk&) = delete;
    CWindowPushToTalk& operator=(const CWindowPushToTalk&) = delete;

    static constexpr const char* kNoCombinationText =
        "Push-to-talk is on without a key combination: choose one in File -> Preferences -> General";

    // Apply push-to-talk: ends an engagement, takes the combination, watches the keys or not.
    // On without a combination, the status bar says so (nothing could transmit).
    void Apply(bool on, const HotKey& hotKey);
    // HotKeyEvent.
    void OnHotKey(const HotKeyEvent& key);
    // The session ends (disconnect, loss, kick): an engagement ends with it.
    void EndEngagement();
    // Start-up and after Preferences: takes the `mixer-auto-select` setting; opens the mixer when
    // it goes on (saying so when it cannot, and then leaving the temporary input off) and closes
    // it when it goes off. The same value again changes nothing.
    void SetTemporaryMixerInput(bool on);
    // Closing: ends an engagement (restoring the recording input), stops watching, closes the mixer.
    void Close();

    bool IsOn() const { return m_rules.IsOn(); }
    bool IsEngaged() const { return m_rules.IsEngaged(); }
    bool IsTemporaryMixerInput() const { return m_rules.IsTemporaryMixerInput(); }
    const HotKey& GetHotKey() const { return m_rules.GetHotKey(); }
    const CKeyWatch& GetKeyWatch() const { return m_keys; }
    CMixer& GetMixer() { return m_mixer; }
    // The status bar's text for the key watch: said once, when it has to fall back.
    void SetAnnounce(std::function<void(const QString&)> announce) { m_announce = std::move(announce); }

private:
    // IPushToTalkHost
    bool IsConnected() const override;
    bool IsVoiceTransmitting() const override;
    void StartTransmit() override;
    void StopTransmit() override;
    void SetMyselfTalking(bool talking) override;
    void PlayHotKeySound() override;
    void WatchKeys(bool on, const HotKey& hotKey) override;
    int GetMixerSelectInput() const override;

    CSettingsFile& m_settings;
    IPrompt& m_prompt;
    Window m_window;
    std::function<void(const QString&)> m_announce;
    CMixer m_mixer;
    bool m_mixerWanted = false; // the `mixer-auto-select` value last given
    CKeyWatch m_keys;
    CPushToTalk m_rules;
};

} // namespace parlavox
