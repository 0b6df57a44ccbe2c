#pragma once

#include "audio/soundlib/SoundLib.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace parlavox {

class IDeviceBackend;

// A short sound file read into memory: mono 16-bit samples at `rate` Hz.
struct WaveSound {
    std::vector<std::int16_t> samples;
    int rate = 0;
};

// Reads at most `maxSeconds` of a sound file (a WAVE file, or another format libsndfile reads)
// and mixes it down to mono. Nullopt when the path is no regular file or is larger than 128 MiB,
// the file cannot be read or holds no samples, or its rate or channel count is out of range.
// Opening never blocks on a FIFO or a device node. Any thread.
std::optional<WaveSound> ReadWaveSound(const std::filesystem::path& file, int maxSeconds);

// Plays the short sounds of the window's events on an output of its own, apart from the voice:
// so a sound still plays after a session's audio has closed (the "server lost" sound) and never
// mixes into transmitted voice. One sound at a time: a new one cuts off the one before. A file
// that is missing, empty, unreadable or unplayable is silence, without a message; so is an
// output that cannot open (no sound card). The output opens for a sound and is closed again by
// CloseIfIdle, so a card that takes one user at a time is free for the next session.
//
// Thread contract: one thread (the user-interface thread) calls everything; the playing itself
// runs on the sound library's mixer thread.
class CEventSoundPlayer {
public:
    // At most this much of a file is read and played.
    static constexpr int kMaxSeconds = 10;
    static constexpr int kMixRate = 48000;

    // `device`: the sound device of the events; null: the system's (PortAudio), opened at the
    // first sound.
    explicit CEventSoundPlayer(std::shared_ptr<IDeviceBackend> device = nullptr);
    ~CEventSoundPlayer();
    CEventSoundPlayer(const CEventSoundPlayer&) = delete;
    CEventSoundPlayer& operator=(const CEventSoundPlayer&) = delete;

    // Starts `file` on the output system and driver given (as the settings store them, -1 for
    // the default) and returns at once; true when it plays.
    bool Play(const std::filesystem::path& file, int outputSystem = -1, int outputDriver = -1);
    // Stops the sound that plays, if any.
    void Stop();
    // Whether a sound still plays.
    bool IsPlaying() const;
    // Closes the output when no sound plays; true when it is closed (or was never open).
    bool CloseIfIdle();

private:
    bool OpenOutput(int outputSystem, int outputDriver);
    // The sound of `file`; read again only when the file is another or has changed since (so a
    // stream of events does not read the same file for each of them). Null when unplayable.
    const WaveSound* SoundOf(const std::filesystem::path& file);

    std::shared_ptr<IDeviceBackend> m_device;
    std::unique_ptr<CSoundLib> m_library; // made with the device at the first sound
    int m_outputSystem = 0;               // what the open output was opened with
    int m_outputDriver = 0;
    SampleId m_sample = kNoSample;
    ChannelHandle m_channel = kNoChannel;
    std::optional<WaveSound> m_cached;  // the last file read, as SoundOf found it
    std::filesystem::path m_cachedFile; // empty: nothing to reuse
    std::uintmax_t m_cachedSize = 0;
    std::filesystem::file_time_type m_cachedWritten{};
};

} // namespace parlavox
