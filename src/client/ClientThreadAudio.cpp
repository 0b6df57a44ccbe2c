// The client's sound: StartAudio/StopAudio and the commands passed on to the sound system.

#include <algorithm>

#include "client/ClientAudio.h"
#include "client/ClientThread.h"

namespace parlavox {

// Builds, runs and takes down the sound system, and passes the window's sound commands on to it.
// StartAudio fills a setup from the constructor's codec settings and its own arguments, starts the
// new object before taking m_audioLock, and publishes it in m_audio even when the start failed.
// The sound commands take that lock for the call and do nothing while m_audio is null, so a level
// or mute set before StartAudio is not remembered here. The per-user calls at the end go by the
// picture instead, under m_modelLock.
Result<void> CClientThread::StartAudio(int sampleRate, int outputSystem, int inputDriver, int outputDriver,
                                       int softwareChannels, CaptureCleaning cleaning)
{
    ClientAudioSetup setup;
    setup.bandMode = m_bandMode;
    setup.quality = m_quality;
    setup.complexity = m_complexity;
    setup.sampleRate = sampleRate;
    setup.outputSystem = outputSystem;
    setup.inputDriver = inputDriver;
    setup.outputDriver = outputDriver;
    setup.softwareChannels = softwareChannels;
    setup.cleaning = cleaning;
    setup.device = m_soundDevice;
    if (m_makePollTimer) {
        setup.pollTimer = m_makePollTimer();
    }
    auto audio = std::make_unique<CClientAudio>(*this, m_window, m_clock);
    Result<void> started = audio->Start(std::move(setup));
    // Kept also when it failed: the window calls StopAudio then, which closes what was opened.
    const std::lock_guard lock(m_audioLock);
    m_audio = std::move(audio);
    return started;
}

Result<void> CClientThread::StartRecording()
{
    const std::lock_guard lock(m_audioLock);
    if (!m_audio) {
        return {};
    }
    return m_audio->StartRecording();
}

void CClientThread::StopAudio()
{
    std::unique_ptr<CClientAudio> audio;
    {
        // The lock covers only the move. From here on the commands find m_audio null, and a second
        // StopAudio returns early.
        const std::lock_guard lock(m_audioLock);
        audio = std::move(m_audio);
    }
    if (!audio) {
        return;
    }
    // No playback may outlive the sound system it plays on.
    RunOnClientThread([this] { StopAllPlayback(); });
    audio->Stop();
}

// Asks the running sound system for its figures; without one, derives them from the band mode,
// quality and complexity given to the constructor.
CodecFigures CClientThread::GetOwnCodecFigures() const
{
    {
        const std::lock_guard lock(m_audioLock);
        if (m_audio) {
            return m_audio->GetCodecFigures();
        }
    }
    return CClientAudio::CodecFiguresOf(m_bandMode, m_quality, m_complexity);
}

void CClientThread::SetVoiceLevel(int level)
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        // Out-of-range levels are pulled to the nearest bound: 25 becomes 20, -3 becomes 0.
        m_audio->SetVoiceLevel(std::clamp(level, 0, 20));
    }
}

void CClientThread::EnableVoiceActivation(bool enable)
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        m_audio->EnableVoiceActivation(enable);
    }
}

void CClientThread::StartTransmit()
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        m_audio->StartTransmit();
    }
}

void CClientThread::StopTransmit()
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        m_audio->StopTransmit();
    }
}

void CClientThread::SetMasterVolume(int volume)
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        // Limited to 0..255, so 300 is passed on as 255.
        m_audio->SetMasterVolume(std::clamp(volume, 0, 255));
    }
}

void CClientThread::SetMuteAll(bool mute)
{
    const std::lock_guard lock(m_audioLock);
    if (m_audio) {
        m_audio->SetMuteAll(mute);
    }
}

std::optional<CClientThread::UserSound> CClientThread::GetUserSound(int userId) const
{
    const std::lock_guard lock(m_modelLock);
    const CClientUser* user =
        m_picture.myChannel != nullptr ? m_picture.myChannel->FindUser(userId, false) : nullptr;
    if (user == nullptr) {
        return std::nullopt;
    }
    return UserSound{user->GetUserVolume(), user->GetUserMute(), user->GetForward() != 0,
                     user->GetPlaybackFigures()};
}

void CClientThread::SetUserVolume(int userId, int volume)
{
    const std::lock_guard lock(m_modelLock);
    if (CClientUser* user =
            m_picture.myChannel != nullptr ? m_picture.myChannel->FindUser(userId, false) : nullptr) {
        // Unlike the master volume, the value is handed to the user without a clamp here.
        user->SetUserVolume(volume);
    }
}

void CClientThread::SetUserMute(int userId, bool mute)
{
    const std::lock_guard lock(m_modelLock);
    if (CClientUser* user =
            m_picture.myChannel != nullptr ? m_picture.myChannel->FindUser(userId, false) : nullptr) {
        user->SetUserMute(mute);
    }
}

bool CClientThread::GetMuteAll() const
{
    const std::lock_guard lock(m_audioLock);
    // Without a sound system the answer is false, whatever was asked of SetMuteAll before.
    return m_audio ? m_audio->GetMuteAll() : false;
}

} // namespace parlavox
