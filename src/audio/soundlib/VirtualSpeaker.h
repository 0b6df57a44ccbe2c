#pragma once

#include "audio/soundlib/SoundError.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

// Where the virtual device's mixed output goes.
// Thread contract: Open and Close run on a control thread, Write on the device's output
// thread; the device's speaker lock is held around each call.
class ISpeakerSink {
public:
    virtual ~ISpeakerSink() = default;
    virtual SoundError Open(int rate) = 0;
    virtual void Write(std::span<const std::int16_t> samples) = 0;
    virtual void Close() = 0;
    // What has been collected in memory so far (emptied); nothing for other sinks.
    virtual std::vector<std::int16_t> Take() { return {}; }
};

// Keeps the newest `maxSamples` samples.
class CMemorySpeaker final : public ISpeakerSink {
public:
    explicit CMemorySpeaker(std::size_t maxSamples) : m_max(maxSamples) {}
    SoundError Open(int /*rate*/) override { return SoundError::None; }
    void Write(std::span<const std::int16_t> samples) override;
    void Close() override {}
    std::vector<std::int16_t> Take() override;

private:
    void Trim();

    std::size_t m_max;
    std::vector<std::int16_t> m_samples;
};

// Writes a 16-bit mono WAVE file at the mixing rate; the file is made at Open and completed
// at Close.
class CFileSpeaker final : public ISpeakerSink {
public:
    explicit CFileSpeaker(std::string path) : m_path(std::move(path)) {}
    ~CFileSpeaker() override { CFileSpeaker::Close(); }
    CFileSpeaker(const CFileSpeaker&) = delete;
    CFileSpeaker& operator=(const CFileSpeaker&) = delete;
    // Whether the file can be created (it is created empty).
    static bool CanCreate(const std::string& path);

    SoundError Open(int rate) override;
    void Write(std::span<const std::int16_t> samples) override;
    void Close() override;

private:
    std::string m_path;
    void* m_file = nullptr; // SNDFILE*, owned while open
};

} // namespace parlavox
