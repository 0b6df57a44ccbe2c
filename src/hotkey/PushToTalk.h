#pragma once

#include "common/Result.h"
#include "settings/HotKey.h"

#include <cstdint>

namespace parlavox {

class CMixer;

// What push-to-talk drives in the main window.
// Thread contract: called on the window's thread, only from inside CPushToTalk's operations.
class IPushToTalkHost {
public:
    virtual ~IPushToTalkHost() = default;
    virtual bool IsConnected() const = 0;
    // Voice activation has opened the gate (VoiceStarted came, VoiceStopped not yet).
    virtual bool IsVoiceTransmitting() const = 0;
    // The client's StartTransmit / StopTransmit.
    virtual void StartTransmit() = 0;
    virtual void StopTransmit() = 0;
    // The tree's talking mark of this user.
    virtual void SetMyselfTalking(bool talking) = 0;
    // Plays the `hotkeypressed` event sound.
    virtual void PlayHotKeySound() = 0;
    // Starts watching the keyboard system-wide for `hotKey` (HotKeyEvent events then arrive at
    // OnHotKeyEvent), or stops watching it.
    virtual void WatchKeys(bool on, const HotKey& hotKey) = 0;
    // The `mixer-select-input` setting, read at each use (-1 when missing).
    virtual int GetMixerSelectInput() const = 0;
};

// Push-to-talk: turns key events into starting and stopping the transmission while the
// combination is held, and switches the recording input for as long as it is held when the
// temporary mixer input is on.
//
// Every end of an engagement runs the same release steps (transmission stopped, talking mark
// cleared unless voice activation transmits, hotkey sound, recording input restored), whether
// the combination was released, push-to-talk applied again, the session ended or the window
// closed. An all-zero combination never engages. A mixer that fails on a press is returned as
// the press's Failure once the press has done all its steps; the window shows it then, so a
// release that arrives while the box is open finds a finished press.
//
// Thread contract: the window's thread only; the key sources post their events there.
class CPushToTalk {
public:
    CPushToTalk(IPushToTalkHost& host, CMixer& mixer);

    // Ends an engagement, takes the combination and switches watching the keys on or off.
    void Apply(bool on, const HotKey& hotKey);
    // One HotKeyEvent: `code` is the virtual-key code, `pressed` true when it went down. Fails
    // with "Unable to access the mixer" on the press that found the mixer unreadable (the
    // temporary mixer input is off from then on).
    Result<void> OnHotKeyEvent(int code, bool pressed);
    // Runs the release steps when engaged; for the end of a session and for closing.
    void EndEngagement();

    // The window's copy of `mixer-auto-select` while the mixer works.
    void SetTemporaryMixerInput(bool on) { m_temporaryMixerInput = on; }
    bool IsTemporaryMixerInput() const { return m_temporaryMixerInput; }

    bool IsOn() const { return m_on; }
    bool IsEngaged() const { return m_engaged; }
    const HotKey& GetHotKey() const { return m_hotKey; }
    // The input selected before the combination was pressed, -1 when none is to be restored.
    int GetSavedMixerInput() const { return m_savedMixerInput; }

private:
    Result<void> OnPress(int code);
    void OnRelease(int code);
    Result<void> Engage();
    void Release();

    IPushToTalkHost& m_host;
    CMixer& m_mixer; // owned by the window; outlives this object
    bool m_on = false;
    HotKey m_hotKey;
    bool m_engaged = false;
    bool m_ctrlDown = false;
    bool m_altDown = false;
    bool m_shiftDown = false;
    bool m_winDown = false;
    bool m_temporaryMixerInput = false;
    int m_savedMixerInput = -1;
};

} // namespace parlavox
