#pragma once

#include "audio/BlockResampler.h"
#include "audio/RecordedBlockSink.h"
#include "audio/opus/OpusEncoder.h"
#include "common/Result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <speex/speex_bits.h>

namespace parlavox {

// Band modes of the voice codec.
enum BandMode : int {
    BAND_NARROW = 0, // 8000 Hz
    BAND_WIDE = 1,   // 16000 Hz
    BAND_ULTRA = 2,  // 32000 Hz
    // Opus at 48 kHz between our clients (the opus extension); a plain peer gets wideband Speex.
    BAND_OPUS = 3,
};

// The Speex band mode a user of the Opus band mode announces and sends to plain peers.
inline constexpr int kOpusSpeexBandMode = BAND_WIDE;

// The sample rate of a band mode: 8000, 16000 or 32000 Hz; 0 for a band mode that does not exist.
int BandModeSampleRate(int bandMode);

// Who is to hear the voice now: users who take Speex, users who take Opus.
struct VoiceAudience {
    bool speex = true;
    bool opus = false;
};

// Receives each packet of encoded voice: the frames' encodings one after another, at most
// MAX_VOICE_PAYLOAD bytes; the receiver owns the packet from then on.
// Thread contract: called on the encoder thread only. It may take the receiver's own locks; the
// receiver must not call CEncoderThread::Stop while holding a lock that SendVoicePacket takes
// (Stop waits for a call in progress to return).
class IVoicePacketSink {
public:
    virtual ~IVoicePacketSink() = default;
    virtual void SendVoicePacket(std::vector<uint8_t> packet) = 0;
    // One Opus packet (at most kOpusMaxPacketBytes), valid during the call; only an encoder with
    // Opus on sends them. Same thread contract.
    virtual void SendOpusPacket(std::span<const uint8_t> /*packet*/) {}
    // Which codecs the encoder is to make packets in for the block at hand (a codec nobody
    // takes is not encoded). Same thread contract.
    virtual VoiceAudience Audience() const { return {}; }
};

// Turns recorded blocks into voice packets on a thread of its own. The recorder queues one block
// of 16-bit samples per packet (samples per packet long); the thread encodes each block frame by
// frame with Speex and hands the packet to the sink. It also defines the codec figures the rest
// of the program relies on: frame size, encoded frame size, frames and samples per packet.
class CEncoderThread final : public IRecordedBlockSink {
public:
    static constexpr std::size_t MAX_QUEUED_BLOCKS = 100;

    // A band mode other than 0, 1 or 2 leaves the encoder without a codec state: the figures stay
    // 0 and the thread does not run. complexity -1 keeps the codec's default.
    CEncoderThread(IVoicePacketSink* sink, int bandMode, int quality, int complexity = -1);
    // Stops the thread, waits for it to end, then frees the codec and every block still queued.
    ~CEncoderThread() override;

    CEncoderThread(const CEncoderThread&) = delete;
    CEncoderThread& operator=(const CEncoderThread&) = delete;

    // Thread contract: SetQuality, SetComplexity and GetCodecComplexity on the owner's thread
    // before Start (the codec state belongs to the encoder thread once it runs). The figures
    // below them do not change after Start and may be read from any thread.
    // Clamps q to 1..10 and sets it on the codec; returns the encoded frame size.
    int SetQuality(int quality);
    // Clamps c to 0..10 and sets it on the codec; returns the encoded frame size.
    int SetComplexity(int complexity);

    int GetBandMode() const { return m_bandMode; }
    int GetQuality() const { return m_quality; }
    // -1 while the codec's default is in use.
    int GetComplexity() const { return m_complexity; }
    // The complexity the codec itself reports (0 without a codec state).
    int GetCodecComplexity() const;
    // N: samples per Speex frame (160, 320 or 640).
    int GetFrameSize() const { return m_frameSize; }
    // E: bytes of one encoded frame at the current band mode and quality.
    int GetEncodedFrameSize() const { return m_encodedFrameSize; }
    // F = MAX_VOICE_PAYLOAD / E (0 while E is unknown).
    int GetFramesPerPacket() const;
    // S = N x F.
    int GetSamplesPerPacket() const { return m_frameSize * GetFramesPerPacket(); }
    int GetSampleRate() const { return BandModeSampleRate(m_bandMode); }
    // Packets per second R / S and packet duration S x 1000 / R in whole milliseconds (0 when S is 0).
    int GetPacketsPerSecond() const;
    int GetPacketDurationMs() const;
    // The encoded frame size of a band mode and quality 0..10; -1 outside the table.
    static int EncodedFrameSizeOf(int bandMode, int quality);

    // The Opus band mode: the recorder's blocks become one Opus frame at 48 kHz each, encoded
    // for the sink's Opus audience, and are resampled into this encoder's Speex packets for its
    // Speex audience. The Speex figures above stay those of the band mode the encoder was made
    // with (kOpusSpeexBandMode). Fails when the encoder cannot be made. Before Start, on the
    // owner's thread.
    Result<void> EnableOpus(const OpusEncoderSettings& settings);
    bool SendsOpus() const { return m_opus != nullptr; }
    // What the recorder is to cut: blocks of this many samples at this rate (one Opus frame at
    // 48 kHz with Opus on, else S at the band mode's rate).
    int GetBlockSamples() const;
    int GetBlockRate() const;

    // Starts the encoder thread. False when the thread could not be created.
    // Thread contract: the owner's thread, once.
    bool Start();
    // Clears the sink, then sets the stop event; the thread ends at its next wait without
    // encoding the blocks still queued. When Stop returns, the sink is not called again.
    // Thread contract: any thread except the encoder thread (i.e. not from within the sink).
    void Stop();
    // Waits up to `timeout` for the thread to end; true when it has ended (or never ran).
    // Thread contract: the owner's thread.
    bool WaitForEnd(std::chrono::milliseconds timeout);
    // True from the moment the thread's loop starts until it ends.
    bool IsRunning() const;

    // Queues one block (samples per packet long); when 100 blocks wait already, the oldest one
    // is dropped. Thread contract: the recorder's timer thread (any thread).
    void QueueBlock(std::vector<int16_t> block) override;
    // Blocks waiting to be encoded. Thread contract: any thread.
    std::size_t GetQueueLength() const;

    // Encodes one block into a packet of at most F x E bytes: each of the F frames encoded alone
    // and written behind the one before. Samples past S are ignored; a block shorter than S is
    // treated as zero-padded. Empty without a codec state.
    // Thread contract: the encoder thread once started; before that, the owner's thread.
    std::vector<uint8_t> EncodeBlock(std::span<const int16_t> block);

private:
    void Run();
    // Encodes one block for the audience and hands the packets to the sink. Encoder thread.
    void EncodeAndSend(std::vector<int16_t> block);
    void SendSpeex(std::vector<uint8_t> packet);
    void UpdateFigures();
    // Gives the encoder (when there is one) `value` for the speex_encoder_ctl `request`, keeps
    // it in `kept` for the next encoder, and returns the encoded frame size that follows.
    int SetEncoderFigure(int request, int value, int& kept);

    int m_frameSize = 0;        // N
    int m_encodedFrameSize = 0; // E
    int m_bandMode;
    int m_quality = 0;
    int m_complexity = -1;

    void* m_encoder = nullptr; // the libspeex encoder state
    SpeexBits m_bits{};
    std::vector<int16_t> m_frame; // one frame, for the codec (it takes a mutable pointer)

    // With Opus on (EnableOpus): the Opus encoder and the way from its frames to Speex packets.
    std::unique_ptr<COpusEncoder> m_opus;
    std::unique_ptr<CBlockResampler> m_toSpeex;

    // Guards m_sink; held while a packet is handed over, so that Stop can wait for a call in
    // progress. Taken by the encoder thread and by Stop.
    std::mutex m_sinkLock;
    IVoicePacketSink* m_sink;

    // The queue lock guards m_queue, m_stop and m_running. The queue's length is the count of
    // blocks waiting (the counting semaphore, at most 100) and m_stop the stop event; the encoder
    // thread sleeps on m_wake until either is there, the stop event checked first.
    mutable std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::condition_variable m_ended;
    std::deque<std::vector<int16_t>> m_queue;
    bool m_stop = false;
    bool m_running = false;
    bool m_finished = false;

    std::thread m_thread;
};

} // namespace parlavox
