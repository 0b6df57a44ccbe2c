/*
 * Runs push-to-talk as a machine with two states, engaged or not, driven by key events.
 * OnHotKeyEvent hands a press to OnPress while not engaged and everything else to OnRelease. Those
 * two keep the modifier flags and call Engage or Release when the combination is completed or
 * broken. EndEngagement takes the same Release path when no key event ends the engagement.
 */
#include "hotkey/PushToTalk.h"

#include "audio/Mixer.h"
#include "hotkey/VirtualKeys.h"

namespace parlavox {

namespace {
constexpr const char* kMixerUnavailable = "Unable to access the mixer";
}

CPushToTalk::CPushToTalk(IPushToTalkHost& host, CMixer& mixer) : m_host(host), m_mixer(mixer) {}

void CPushToTalk::Apply(bool on, const HotKey& hotKey)
{
    // Comes first, because releases are matched against m_hotKey and those of the old keys might
    // not match the new combination.
    EndEngagement();
    m_hotKey = hotKey;
    m_host.WatchKeys(on, hotKey);
    m_on = on;
}

Result<void> CPushToTalk::OnHotKeyEvent(int code, bool pressed)
{
    if (!m_host.IsConnected() || !m_on || m_hotKey.IsEmpty())
        return {};
    if (pressed && !m_engaged)
        return OnPress(code);
    OnRelease(code);
    return {};
}

void CPushToTalk::EndEngagement()
{
    if (m_engaged)
        Release();
}

Result<void> CPushToTalk::OnPress(int code)
{
    if (vk::IsShift(code))
        m_shiftDown = true;
    else if (vk::IsCtrl(code))
        m_ctrlDown = true;
    else if (vk::IsAlt(code))
        m_altDown = true;
    else if (vk::IsWin(code))
        m_winDown = true;

    // The modifiers must match exactly: Ctrl + F5 does not engage while Shift is down too. With
    // key 0 the modifiers alone are enough.
    const bool modifiersMatch = m_ctrlDown == m_hotKey.ctrl && m_altDown == m_hotKey.alt &&
                                m_shiftDown == m_hotKey.shift && m_winDown == m_hotKey.win;
    if (modifiersMatch && (m_hotKey.key == 0 || code == m_hotKey.key))
        return Engage();
    return {};
}

void CPushToTalk::OnRelease(int code)
{
    bool releasedModifierOfCombination = false;
    if (vk::IsShift(code)) {
        m_shiftDown = false;
        releasedModifierOfCombination = m_hotKey.shift;
    } else if (vk::IsCtrl(code)) {
        m_ctrlDown = false;
        releasedModifierOfCombination = m_hotKey.ctrl;
    } else if (vk::IsAlt(code)) {
        m_altDown = false;
        releasedModifierOfCombination = m_hotKey.alt;
    } else if (vk::IsWin(code)) {
        m_winDown = false;
        releasedModifierOfCombination = m_hotKey.win;
    }
    // Letting go of any one part of the combination ends the engagement.
    if (m_engaged && (releasedModifierOfCombination || code == m_hotKey.key))
        Release();
}

Result<void> CPushToTalk::Engage()
{
    m_engaged = true;
    bool mixerFailed = false;
    if (m_temporaryMixerInput) {
        int current = -1;
        if (m_mixer.GetSelectedInput(current)) {
            m_savedMixerInput = current;
            m_mixer.SelectInput(m_host.GetMixerSelectInput());
        } else {
            // Switched off so that later presses do not try the mixer again; this press still
            // transmits.
            m_temporaryMixerInput = false;
            mixerFailed = true;
        }
    }
    m_host.StartTransmit();
    m_host.SetMyselfTalking(true);
    m_host.PlayHotKeySound();
    // Last: the box that shows it runs its own event loop, in which the release may arrive.
    if (mixerFailed)
        return Failure{kMixerUnavailable};
    return {};
}

void CPushToTalk::Release()
{
    m_engaged = false;
    m_host.StopTransmit();
    // Voice activation may still be transmitting, and then the talking mark has to stay.
    if (!m_host.IsVoiceTransmitting())
        m_host.SetMyselfTalking(false);
    m_host.PlayHotKeySound();
    if (m_savedMixerInput >= 0) {
        m_mixer.SelectInput(m_savedMixerInput);
        // Cleared so that a later release does not restore an outdated input.
        m_savedMixerInput = -1;
    }
}

} // namespace parlavox
