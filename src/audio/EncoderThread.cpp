/*
 * Encodes queued sample blocks on a thread of its own and hands the packets to a sink. Blocks
 * enter through QueueBlock, Run takes them out in order, and EncodeAndSend makes Speex packets,
 * Opus packets or both, as the sink's audience asks. The queue lock covers the queue and the run
 * flags, the sink lock covers the sink pointer, and neither is held while a block is encoded. Stop
 * only asks for the end; WaitForEnd or the destructor joins the thread.
 */
#include "audio/EncoderThread.h"

#include "protocol/Datagram.h"

#include <algorithm>
#include <array>
#include <system_error>

#include <speex/speex.h>

namespace parlavox {

namespace {

// Bytes of one encoded Speex frame, by band mode and quality 0..10.
constexpr std::array<std::array<int, 11>, 3> kEncodedFrameSizes = {{
    {6, 10, 15, 20, 20, 28, 28, 38, 38, 46, 62},
    {15, 15, 20, 25, 32, 42, 52, 60, 70, 86, 106},
    {19, 19, 24, 29, 37, 47, 56, 64, 74, 90, 110},
}};

const SpeexMode* ModeOf(int bandMode)
{
    switch (bandMode) {
    case BAND_NARROW:
        return &speex_nb_mode;
    case BAND_WIDE:
        return &speex_wb_mode;
    case BAND_ULTRA:
        return &speex_uwb_mode;
    default:
        return nullptr;
    }
}

} // namespace

int BandModeSampleRate(int bandMode)
{
    switch (bandMode) {
    case BAND_NARROW:
        return 8000;
    case BAND_WIDE:
        return 16000;
    case BAND_ULTRA:
        return 32000;
    default:
        return 0;
    }
}

CEncoderThread::CEncoderThread(IVoicePacketSink* sink, int bandMode, int quality, int complexity)
    : m_bandMode(bandMode), m_sink(sink)
{
    speex_bits_init(&m_bits);
    if (const SpeexMode* mode = ModeOf(bandMode)) {
        // For an unknown band mode m_encoder stays null: EncodeBlock then returns an empty packet
        // and Run ends at once.
        m_encoder = speex_encoder_init(mode);
    }
    SetQuality(quality);
    if (complexity != -1) {
        SetComplexity(complexity);
    }
}

CEncoderThread::~CEncoderThread()
{
    // Without Stop the join could wait forever, and the join must come before the Speex state is
    // destroyed, since Run still uses it.
    Stop();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    speex_bits_destroy(&m_bits);
    if (m_encoder != nullptr) {
        speex_encoder_destroy(m_encoder);
    }
    // The blocks still queued go with m_queue.
}

int CEncoderThread::EncodedFrameSizeOf(int bandMode, int quality)
{
    // The bounds match the table's 3 rows and 11 columns; band mode 1 at quality 8, for example,
    // gives 70 bytes.
    if (bandMode < 0 || bandMode > 2 || quality < 0 || quality > 10) {
        return -1;
    }
    return kEncodedFrameSizes[static_cast<std::size_t>(bandMode)][static_cast<std::size_t>(quality)];
}

void CEncoderThread::UpdateFigures()
{
    if (m_encoder != nullptr) {
        int frameSize = 0;
        speex_encoder_ctl(m_encoder, SPEEX_GET_FRAME_SIZE, &frameSize);
        m_frameSize = frameSize;
        m_frame.assign(static_cast<std::size_t>(std::max(frameSize, 0)), 0);
    }
    // Outside the table E keeps its previous value.
    if (const int size = EncodedFrameSizeOf(m_bandMode, m_quality); size > 0) {
        m_encodedFrameSize = size;
    }
}

int CEncoderThread::SetQuality(int quality)
{
    // Quality 0 is raised to 1 here, although the table has a column for it.
    return SetEncoderFigure(SPEEX_SET_QUALITY, std::clamp(quality, 1, 10), m_quality);
}

int CEncoderThread::SetComplexity(int complexity)
{
    return SetEncoderFigure(SPEEX_SET_COMPLEXITY, std::clamp(complexity, 0, 10), m_complexity);
}

int CEncoderThread::SetEncoderFigure(int request, int value, int& kept)
{
    if (m_encoder != nullptr) {
        speex_encoder_ctl(m_encoder, request, &value);
    }
    // Stored before UpdateFigures, which looks the frame size up by m_quality. The return value is
    // the encoded frame size in bytes, not the figure that was set.
    kept = value;
    UpdateFigures();
    return m_encodedFrameSize;
}

int CEncoderThread::GetCodecComplexity() const
{
    int complexity = 0;
    if (m_encoder != nullptr) {
        speex_encoder_ctl(m_encoder, SPEEX_GET_COMPLEXITY, &complexity);
    }
    return complexity;
}

int CEncoderThread::GetFramesPerPacket() const
{
    if (m_encodedFrameSize <= 0) {
        return 0;
    }
    return static_cast<int>(MAX_VOICE_PAYLOAD) / m_encodedFrameSize;
}

int CEncoderThread::GetPacketsPerSecond() const
{
    const int samples = GetSamplesPerPacket();
    // Whole packets only: 8000 Hz with 480 samples a packet gives 16, not 16.7.
    return samples > 0 ? GetSampleRate() / samples : 0;
}

int CEncoderThread::GetPacketDurationMs() const
{
    const int rate = GetSampleRate();
    return rate > 0 ? GetSamplesPerPacket() * 1000 / rate : 0;
}

std::vector<uint8_t> CEncoderThread::EncodeBlock(std::span<const int16_t> block)
{
    std::vector<uint8_t> packet;
    const int frames = GetFramesPerPacket();
    if (m_encoder == nullptr || frames == 0 || m_frameSize <= 0) {
        return packet;
    }
    const auto frameSize = static_cast<std::size_t>(m_frameSize);
    packet.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_encodedFrameSize));
    std::size_t length = 0;
    for (std::size_t offset = 0; offset < frameSize * static_cast<std::size_t>(frames); offset += frameSize) {
        const std::size_t available = offset < block.size() ? std::min(frameSize, block.size() - offset) : 0;
        std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(offset), available, m_frame.begin());
        // A short block is filled up with silence; otherwise samples of the frame before would be
        // encoded again. With frames of 160, a block of 400 leaves 80 samples for the third frame
        // and 80 zeros follow them.
        std::fill(m_frame.begin() + static_cast<std::ptrdiff_t>(available), m_frame.end(), int16_t{0});

        // Emptied for every frame, so that each one is written out by itself and starts on a whole
        // byte.
        speex_bits_reset(&m_bits);
        speex_encode_int(m_encoder, m_frame.data(), &m_bits);
        const int room = static_cast<int>(packet.size() - length);
        const int written = speex_bits_write(&m_bits, reinterpret_cast<char*>(packet.data() + length), room);
        length += static_cast<std::size_t>(std::clamp(written, 0, room));
    }
    packet.resize(length);
    return packet;
}

Result<void> CEncoderThread::EnableOpus(const OpusEncoderSettings& settings)
{
    // On failure the members stay as they were. The encoder thread reads m_opus without a lock, so
    // this has to be called before Start.
    Result<std::unique_ptr<COpusEncoder>> encoder = COpusEncoder::Create(settings);
    if (!encoder) {
        return encoder.GetFailure();
    }
    m_opus = std::move(encoder).Value();
    m_toSpeex = std::make_unique<CBlockResampler>(
        kOpusSampleRate, GetSampleRate(), static_cast<std::size_t>(std::max(GetSamplesPerPacket(), 0)));
    return {};
}

int CEncoderThread::GetBlockSamples() const
{
    return m_opus ? m_opus->FrameSamples() : GetSamplesPerPacket();
}

int CEncoderThread::GetBlockRate() const
{
    return m_opus ? kOpusSampleRate : GetSampleRate();
}

void CEncoderThread::SendSpeex(std::vector<uint8_t> packet)
{
    // The lock is held through the call, so once Stop has returned the sink is not called again.
    // For the same reason the sink must not call Stop from inside it.
    const std::lock_guard sinkLock(m_sinkLock);
    if (m_sink != nullptr) {
        m_sink->SendVoicePacket(std::move(packet));
    }
}

void CEncoderThread::EncodeAndSend(std::vector<int16_t> block)
{
    if (!m_opus) {
        SendSpeex(EncodeBlock(block));
        return;
    }
    VoiceAudience audience;
    {
        const std::lock_guard sinkLock(m_sinkLock);
        if (m_sink == nullptr) {
            return;
        }
        audience = m_sink->Audience();
    }
    if (audience.opus) {
        const Result<std::span<const uint8_t>> packet = m_opus->Encode(block);
        const std::lock_guard sinkLock(m_sinkLock);
        // The sink is looked at again because Stop may have cleared it during the encoding. A
        // block that fails to encode is dropped.
        if (packet && m_sink != nullptr) {
            m_sink->SendOpusPacket(*packet);
        }
    }
    if (!audience.speex) {
        m_toSpeex->Restart(); // nobody takes Speex: none is encoded
        return;
    }
    m_toSpeex->Push(block);
    // One pushed block may complete no Speex packet or several: with 20 ms blocks and 60 ms
    // packets, roughly every third push completes one.
    while (std::optional<std::vector<int16_t>> speexBlock = m_toSpeex->Next()) {
        SendSpeex(EncodeBlock(*speexBlock));
    }
}

bool CEncoderThread::Start()
{
    // A thread that has ended but was not joined still counts as started. Start does not clear
    // m_stop, so a run begun after Stop ends without encoding.
    if (m_thread.joinable()) {
        return false;
    }
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CEncoderThread::Stop()
{
    {
        std::lock_guard sinkLock(m_sinkLock);
        m_sink = nullptr;
    }
    {
        std::lock_guard queueLock(m_queueLock);
        // Set under the queue lock, so that Run cannot miss the wake-up between testing its
        // condition and going to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
}

bool CEncoderThread::WaitForEnd(std::chrono::milliseconds timeout)
{
    if (!m_thread.joinable()) {
        return true;
    }
    {
        std::unique_lock queueLock(m_queueLock);
        // Does not ask the thread to end, so without Stop this normally runs into the timeout.
        // Once m_finished is seen, Run has only to return and the join is short.
        if (!m_ended.wait_for(queueLock, timeout, [this] { return m_finished; })) {
            return false;
        }
    }
    m_thread.join();
    return true;
}

bool CEncoderThread::IsRunning() const
{
    std::lock_guard queueLock(m_queueLock);
    return m_running;
}

void CEncoderThread::QueueBlock(std::vector<int16_t> block)
{
    {
        std::lock_guard queueLock(m_queueLock);
        m_queue.push_back(std::move(block));
        // When the encoder falls behind, the oldest block is lost, which bounds the delay and
        // keeps the newest speech.
        if (m_queue.size() > MAX_QUEUED_BLOCKS) {
            m_queue.pop_front();
        }
    }
    m_wake.notify_one();
}

std::size_t CEncoderThread::GetQueueLength() const
{
    std::lock_guard queueLock(m_queueLock);
    return m_queue.size();
}

void CEncoderThread::Run()
{
    std::unique_lock queueLock(m_queueLock);
    if (m_encoder != nullptr) {
        m_running = true;
        for (;;) {
            m_wake.wait(queueLock, [this] { return m_stop || !m_queue.empty(); });
            // Tested before the queue, so blocks still waiting at Stop are not encoded.
            if (m_stop) {
                break;
            }
            std::vector<int16_t> block = std::move(m_queue.front());
            m_queue.pop_front();
            // Released during encoding, so that QueueBlock and Stop need not wait for the codec to
            // finish.
            queueLock.unlock();

            EncodeAndSend(std::move(block));
            queueLock.lock();
        }
        m_running = false;
    }
    // Set even when there was no encoder to run, or WaitForEnd would wait out its timeout.
    m_finished = true;
    m_ended.notify_all();
}

} // namespace parlavox
