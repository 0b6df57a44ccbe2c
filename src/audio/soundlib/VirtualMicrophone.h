#pragma once

#include "audio/soundlib/Resampler.h"
#include "audio/soundlib/SoundError.h"
#include "audio/soundlib/VirtualDevice.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parlavox {

// What the virtual device records from.
// Thread contract: Read runs on the virtual device's input thread, under the device's
// microphone lock; the object is made on a control thread.
class IMicrophoneSource {
public:
    virtual ~IMicrophoneSource() = default;
    // Fills `out` with the next samples at `rate` Hz.
    virtual void Read(std::span<std::int16_t> out, int rate) = 0;
};

// A generator as microphone.
class CGeneratorMicrophone final : public IMicrophoneSource {
public:
    explicit CGeneratorMicrophone(MicrophoneGenerator generator) : m_generator(std::move(generator)) {}
    void Read(std::span<std::int16_t> out, int rate) override;

private:
    MicrophoneGenerator m_generator;
};

// Recorded sound at its own rate (memory or a file), resampled to the rate asked for; after its
// end silence, or the sound again when it loops.
class CResampledMicrophone : public IMicrophoneSource {
public:
    CResampledMicrophone(int sourceRate, bool loop) : m_sourceRate(sourceRate), m_loop(loop) {}
    void Read(std::span<std::int16_t> out, int rate) final;

protected:
    // Reads up to out.size() samples of the source; 0 at its end.
    virtual std::size_t ReadSource(std::span<std::int16_t> out) = 0;
    // Goes back to the source's start; false when it cannot.
    virtual bool Rewind() = 0;

private:
    bool Refill();

    int m_sourceRate;
    bool m_loop;
    bool m_ended = false;
    int m_drainLeft = 0;
    std::unique_ptr<CResampler> m_resampler; // made at the first Read for the rate asked
    std::vector<std::int16_t> m_block = std::vector<std::int16_t>(1024);
    std::size_t m_blockFill = 0;
    std::size_t m_blockPos = 0;
};

// Samples in memory as microphone.
class CMemoryMicrophone final : public CResampledMicrophone {
public:
    CMemoryMicrophone(std::vector<std::int16_t> samples, int rate, bool loop);

private:
    std::size_t ReadSource(std::span<std::int16_t> out) override;
    bool Rewind() override;

    std::vector<std::int16_t> m_samples;
    std::size_t m_next = 0;
};

// A sound file (any format libsndfile reads) as microphone, mixed down to mono.
class CFileMicrophone final : public CResampledMicrophone {
public:
    // Opens the file; nullptr and the reason in `error` when it cannot be read.
    static std::unique_ptr<CFileMicrophone> Open(const std::string& path, bool loop, SoundError& error);
    // Takes an open SNDFILE of `rate` Hz and `channels` channels.
    CFileMicrophone(void* file, int rate, int channels, bool loop);
    ~CFileMicrophone() override;
    CFileMicrophone(const CFileMicrophone&) = delete;
    CFileMicrophone& operator=(const CFileMicrophone&) = delete;

private:
    std::size_t ReadSource(std::span<std::int16_t> out) override;
    bool Rewind() override;

    void* m_file; // SNDFILE*, owned
    int m_channels;
    std::vector<std::int16_t> m_frames; // interleaved frames of one read
};

} // namespace parlavox
