#include "audio/Playback.h"

#include "audio/EncoderThread.h"
#include "audio/SoundSystem.h"
#include "protocol/Datagram.h"

#include <algorithm>

#include <speex/speex.h>

namespace parlavox {

namespace {

// The codec's own frame size of a band mode (samples per frame); 0 when there is no such mode.
// Band modes are numbered as the codec numbers its modes (narrow-, wide-, ultra-wideband).
int CodecFrameSizeOf(int bandMode)
{
    if (bandMode < BAND_NARROW || bandMode > BAND_ULTRA) {
        return 0;
    }
    const SpeexMode* const mode = speex_lib_get_mode(bandMode);
    int frameSize = 0;
    if (mode == nullptr || speex_mode_query(mode, SPEEX_MODE_FRAME_SIZE, &frameSize) != 0) {
        return 0;
    }
    return frameSize;
}

constexpr int kMaxPayload = static_cast<int>(MAX_VOICE_PAYLOAD);

} // namespace

bool CPlayback::CheckCodecFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket)
{
    const int codecFrameSize = CodecFrameSizeOf(bandMode);
    return codecFrameSize > 0 && frameSize == codecFrameSize && encodedFrameSize >= 1 &&
           encodedFrameSize <= kMaxPayload && framesPerPacket >= 1 &&
           framesPerPacket <= kMaxPayload / encodedFrameSize;
}

PlaybackStart CPlayback::Create(int32_t userId, int bandMode, int frameSize, int encodedFrameSize,
                                int framesPerPacket, CSoundSystem& sound, IClock& clock, INoticeSink* notices)
{
    PlaybackStart start;
    if (!CheckCodecFigures(bandMode, frameSize, encodedFrameSize, framesPerPacket)) {
        start.failure = PlaybackFailure::CodecFigures;
        return start;
    }
    auto playback = std::make_unique<CPlayback>(PrivateTag{}, userId, bandMode, frameSize, encodedFrameSize,
                                                framesPerPacket, sound, clock, notices);
    if (!playback->OpenDecoder(bandMode)) {
        start.failure = PlaybackFailure::Decoder;
        return start;
    }
    if (!playback->OpenStream(start)) {
        return start;
    }
    start.playback = std::move(playback);
    return start;
}

std::string CPlayback::FailureText(PlaybackFailure failure, SoundError soundError)
{
    switch (failure) {
    case PlaybackFailure::None:
        return {};
    case PlaybackFailure::CodecFigures:
        return "Cannot play the voice of new user: its voice codec settings are not valid";
    case PlaybackFailure::Decoder:
        return "Cannot play the voice of new user: the voice decoder could not be created";
    case PlaybackFailure::Stream:
        return "Cannot assign sound channel to new user: \"" + CSoundSystem::ErrorText(soundError) + "\"";
    case PlaybackFailure::OutOfChannels:
        return "Cannot assign sound channel to new user: \"Out of sound channels\"";
    }
    return {};
}

CPlayback::CPlayback(PrivateTag, int32_t userId, int bandMode, int frameSize, int encodedFrameSize,
                     int framesPerPacket, CSoundSystem& sound, IClock& clock, INoticeSink* notices)
    : m_userId(userId), m_sampleRate(BandModeSampleRate(bandMode)), m_frameSize(frameSize),
      m_encodedFrameSize(encodedFrameSize), m_framesPerPacket(framesPerPacket),
      m_samplesPerPacket(frameSize * framesPerPacket),
      m_rateCheckInterval(std::max(1, (m_sampleRate / 2) / m_samplesPerPacket)), m_sound(sound),
      m_clock(clock), m_notices(notices)
{
}

CPlayback::~CPlayback()
{
    // A fill call that runs now returns false; CloseStream waits for it, so m_ringLock is not
    // held here (the callback takes it).
    m_closing.store(true);
    if (m_channel != kNoChannel) {
        m_sound.UnregisterChannel(m_channel);
    }
    if (m_stream != kNoStream) {
        m_sound.Library().CloseStream(m_stream);
    }
    // No fill callback runs from here on.
    std::lock_guard lock(m_ringLock);
    if (m_decoder != nullptr) {
        speex_decoder_destroy(m_decoder);
        m_decoder = nullptr;
    }
    if (m_bitsReady) {
        speex_bits_destroy(&m_bits);
        m_bitsReady = false;
    }
}

bool CPlayback::OpenDecoder(int bandMode)
{
    const SpeexMode* const mode = speex_lib_get_mode(bandMode);
    if (mode == nullptr) {
        return false;
    }
    m_decoder = speex_decoder_init(mode);
    if (m_decoder == nullptr) {
        return false;
    }
    speex_bits_init(&m_bits);
    m_bitsReady = true;
    return true;
}

bool CPlayback::OpenStream(PlaybackStart& start)
{
    CSoundLib& library = m_sound.Library();
    m_stream = library.CreateStream(&CPlayback::FillStream, static_cast<std::size_t>(m_samplesPerPacket),
                                    m_sampleRate, this);
    if (m_stream == kNoStream) {
        start.failure = PlaybackFailure::Stream;
        start.soundError = library.GetError();
        return false;
    }
    // Paused until the first packet arrives.
    m_channel = library.PlayStream(m_stream, true);
    if (m_channel == kNoChannel) {
        start.soundError = library.GetError();
        start.failure = start.soundError == SoundError::ChannelAlloc ? PlaybackFailure::OutOfChannels
                                                                     : PlaybackFailure::Stream;
        return false;
    }
    // At volume 255, so that it plays at the master volume.
    m_sound.RegisterChannel(m_channel);
    library.SetFrequency(m_channel, m_sampleRate);
    return true;
}

bool CPlayback::StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload)
{
    std::lock_guard lock(m_ringLock);
    const CJitterRing::Arrival arrival = m_ring.Store(packetNumber, payload);
    if (arrival == CJitterRing::Arrival::TooLong) {
        return false;
    }
    if (arrival != CJitterRing::Arrival::Late) {
        CSoundLib& library = m_sound.Library();
        if (library.GetPaused(m_channel)) {
            library.SetPaused(m_channel, false);
        }
    }
    return true;
}

bool CPlayback::FillStream(void* user, std::span<int16_t> buffer)
{
    return static_cast<CPlayback*>(user)->Fill(buffer);
}

bool CPlayback::Fill(std::span<int16_t> buffer)
{
    if (m_closing.load()) {
        return false;
    }
    std::lock_guard lock(m_ringLock);
    CSoundLib& library = m_sound.Library();
    const uint32_t now = m_clock.GetTickCount();
    if (m_lastFillTick != 0 && now - m_lastFillTick > kRateResetMs) {
        library.SetFrequency(m_channel, m_sampleRate);
    }
    m_lastFillTick = now;
    ControlRate();

    const CJitterRing::Next next = m_ring.TakeNext();
    switch (next.turn) {
    case CJitterRing::Turn::Backlog:
        Decode(next.payload, buffer);
        if (!m_talking) {
            Notify(UM_USER_TALKING);
        }
        m_talking = true;
        break;
    case CJitterRing::Turn::LastWaiting:
        Decode(next.payload, buffer);
        m_drainedTick = now;
        Notify(UM_USER_SILENT);
        m_talking = false;
        break;
    case CJitterRing::Turn::Empty:
        std::fill(buffer.begin(), buffer.end(), int16_t{0});
        if (now - m_drainedTick > kPauseAfterMs) {
            library.SetPaused(m_channel, true);
        }
        break;
    }
    return true;
}

void CPlayback::ControlRate()
{
    // Looked at once every half second of packets: when the play cursor is a multiple of k.
    if (!m_ring.HasStarted() || m_ring.PlayCursor() % m_rateCheckInterval != 0) {
        return;
    }
    CSoundLib& library = m_sound.Library();
    const int frequency = library.GetFrequency(m_channel);
    if (frequency == 0) {
        return;
    }
    // H - P packets wait behind the one played now.
    const double waitingSeconds =
        static_cast<double>(m_ring.WaitingCount() - 1) * m_samplesPerPacket / m_sampleRate;
    if (waitingSeconds >= kMaxWaitingSeconds && frequency < m_sampleRate + kRateRangeHz) {
        library.SetFrequency(m_channel, frequency + kRateStepHz);
    } else if (m_ring.LastIsNext() && frequency > m_sampleRate - kRateRangeHz) {
        library.SetFrequency(m_channel, frequency - kRateStepHz);
    }
}

void CPlayback::Decode(std::span<const uint8_t> payload, std::span<int16_t> buffer)
{
    // Only whole frames inside the payload, and only as many as fit into the buffer.
    const auto frameSize = static_cast<std::size_t>(m_frameSize);
    const auto encodedFrameSize = static_cast<std::size_t>(m_encodedFrameSize);
    const std::size_t frames = std::min({static_cast<std::size_t>(m_framesPerPacket),
                                         payload.size() / encodedFrameSize, buffer.size() / frameSize});
    for (std::size_t i = 0; i < frames; ++i) {
        speex_bits_read_from(&m_bits, reinterpret_cast<const char*>(payload.data() + i * encodedFrameSize),
                             m_encodedFrameSize);
        int16_t* const out = buffer.data() + i * frameSize;
        if (speex_decode_int(m_decoder, &m_bits, out) != 0) {
            std::fill_n(out, frameSize, int16_t{0}); // a frame the codec refused
        }
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * frameSize), buffer.end(), int16_t{0});
}

void CPlayback::Notify(UserMessage message)
{
    if (m_notices != nullptr) {
        m_notices->PostNotice(Notice(message, UserIdValue{m_userId}));
    }
}

int CPlayback::GetReceived() const
{
    std::lock_guard lock(m_ringLock);
    return m_ring.Received();
}

int CPlayback::GetLost() const
{
    std::lock_guard lock(m_ringLock);
    return m_ring.Lost();
}

int CPlayback::GetPlayCursor() const
{
    std::lock_guard lock(m_ringLock);
    return m_ring.PlayCursor();
}

int CPlayback::GetHighest() const
{
    std::lock_guard lock(m_ringLock);
    return m_ring.Highest();
}

bool CPlayback::IsTalking() const
{
    std::lock_guard lock(m_ringLock);
    return m_talking;
}

void CPlayback::SetUserVolume(int volume)
{
    m_sound.SetChannelVolume(m_channel, std::clamp(volume, 0, kMaxVolume));
}

int CPlayback::GetUserVolume() const
{
    return m_sound.GetChannelVolume(m_channel);
}

void CPlayback::SetUserMute(bool mute)
{
    m_sound.Library().SetMute(m_channel, mute);
}

bool CPlayback::GetUserMute() const
{
    // A channel the library no longer plays (it was closed under us) has no sound: muted.
    CSoundLib& library = m_sound.Library();
    return !library.IsPlaying(m_channel) || library.GetMute(m_channel);
}

} // namespace parlavox
