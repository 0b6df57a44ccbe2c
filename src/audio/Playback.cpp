#include "audio/Playback.h"

#include "audio/OpusVoiceDecoder.h"
#include "audio/SoundSystem.h"
#include "audio/SpeexVoiceDecoder.h"

#include <algorithm>
#include <cmath>

namespace parlavox {

bool CPlayback::CheckCodecFigures(int bandMode, int frameSize, int encodedFrameSize, int framesPerPacket)
{
    return CSpeexVoiceDecoder::CheckFigures(bandMode, frameSize, encodedFrameSize, framesPerPacket);
}

namespace {

constexpr const char* kNotValid = "Cannot play the voice of new user: its voice codec settings are not valid";
constexpr const char* kNoDecoder =
    "Cannot play the voice of new user: the voice decoder could not be created";

} // namespace

Result<std::unique_ptr<CPlayback>> CPlayback::Create(int32_t userId, int bandMode, int frameSize,
                                                     int encodedFrameSize, int framesPerPacket,
                                                     CSoundSystem& sound, IClock& clock, INoticeSink* notices)
{
    if (!CheckCodecFigures(bandMode, frameSize, encodedFrameSize, framesPerPacket)) {
        return Failure{kNotValid};
    }
    std::unique_ptr<CSpeexVoiceDecoder> decoder =
        CSpeexVoiceDecoder::Create(bandMode, frameSize, encodedFrameSize, framesPerPacket);
    if (!decoder) {
        return Failure{kNoDecoder};
    }
    return Start(userId, std::move(decoder), sound, clock, notices);
}

Result<std::unique_ptr<CPlayback>> CPlayback::CreateOpus(int32_t userId, int frameMs, CSoundSystem& sound,
                                                         IClock& clock, INoticeSink* notices)
{
    if (!IsOpusFrameMs(frameMs)) {
        return Failure{kNotValid};
    }
    Result<std::unique_ptr<COpusVoiceDecoder>> decoder = COpusVoiceDecoder::Create(frameMs);
    if (!decoder) {
        return Failure{kNoDecoder, decoder.GetFailure().cause};
    }
    return Start(userId, std::move(*decoder), sound, clock, notices);
}

Result<std::unique_ptr<CPlayback>> CPlayback::Start(int32_t userId, std::unique_ptr<IVoiceDecoder> decoder,
                                                    CSoundSystem& sound, IClock& clock, INoticeSink* notices)
{
    auto playback =
        std::make_unique<CPlayback>(PrivateTag{}, userId, std::move(decoder), sound, clock, notices);
    if (Result<void> opened = playback->OpenStream(); !opened) {
        return opened.GetFailure();
    }
    return playback;
}

std::string CPlayback::UnheardText(const std::string& nickname)
{
    // Short: the status bar of a narrow window shows it whole.
    return (nickname.empty() ? std::string("A user") : nickname) + " is not heard: out of sound channels";
}

CPlayback::CPlayback(PrivateTag, int32_t userId, std::unique_ptr<IVoiceDecoder> decoder, CSoundSystem& sound,
                     IClock& clock, INoticeSink* notices)
    : m_userId(userId), m_sampleRate(decoder->SampleRate()), m_samplesPerPacket(decoder->SamplesPerPacket()),
      m_pieceSamples(m_sampleRate * kPieceMs / 1000), m_packetMs(1000.0 * m_samplesPerPacket / m_sampleRate),
      m_sound(sound), m_clock(clock), m_notices(notices), m_ring(decoder->MaxPacketBytes()),
      m_jitter(m_packetMs), m_decoded(static_cast<std::size_t>(m_samplesPerPacket)),
      m_frequency(m_sampleRate), m_decoder(std::move(decoder))
{
}

CPlayback::~CPlayback()
{
    // A fill call that runs now returns false; CloseStream waits for it, so m_ringLock is not
    // held here (the callback takes it).
    m_closing.store(true);
    if (m_registered != kNoChannel) {
        m_sound.UnregisterChannel(m_registered);
    }
    if (m_stream != kNoStream) {
        m_sound.Library().CloseStream(m_stream);
    }
    // No fill callback runs from here on.
    std::lock_guard lock(m_ringLock);
    if (m_talking) {
        // The user left (or the sound stopped) while talking: not shown talking for ever.
        m_talking = false;
        Notify<UserSilent>();
    }
}

Result<void> CPlayback::OpenStream()
{
    CSoundLib& library = m_sound.Library();
    m_stream = library.CreateStream(&CPlayback::FillStream, static_cast<std::size_t>(m_pieceSamples),
                                    m_sampleRate, this);
    if (m_stream == kNoStream) {
        const std::string cause = CSoundSystem::ErrorText(library.GetError());
        return Failure{"Cannot assign sound channel to new user: \"" + cause + "\"", cause};
    }
    return {};
}

CPlayback::Hold CPlayback::HoldChannel()
{
    {
        std::lock_guard lock(m_ringLock);
        if (m_holdsChannel) {
            return Hold::Held;
        }
    }
    // Taken outside the ring lock: the library's control lock may be held for a while by other
    // threads, and the fill callback must not wait for it. Only this thread takes a channel
    // (m_channelLock), and the fill cannot run on it while it is paused.
    CSoundLib& library = m_sound.Library();
    const ChannelHandle taken = library.PlayStream(m_stream, true);
    if (taken == kNoChannel) {
        // InvalidParam: the channel given back a moment ago is still being freed by the mixer.
        return library.GetError() == SoundError::ChannelAlloc ? Hold::NoneFree : Hold::NotYet;
    }
    library.SetFrequency(taken, m_sampleRate);
    library.SetMute(taken, m_userMute);
    {
        std::lock_guard lock(m_ringLock);
        m_frequency = m_sampleRate;
        m_drainedTick = m_clock.GetTickCount();
        m_channel = taken;
        m_holdsChannel = true;
    }
    if (m_registered != kNoChannel) {
        m_sound.UnregisterChannel(m_registered); // the channel given back before
    }
    m_registered = taken;
    m_sound.RegisterChannel(taken);
    m_sound.SetChannelVolume(taken, m_userVolume);
    return Hold::Held;
}

bool CPlayback::StorePacket(uint16_t packetNumber, std::span<const uint8_t> payload)
{
    if (!m_decoder->Accepts(payload)) {
        return false;
    }
    const std::lock_guard channelLock(m_channelLock);
    std::unique_lock lock(m_ringLock, std::defer_lock);
    // The fill may give the channel back between the two locks: then another is taken. A
    // channel that is still being given back is not a full mixer: the packet is kept and the
    // next one takes a channel.
    Hold hold = Hold::Held;
    do {
        hold = HoldChannel();
        if (hold == Hold::NoneFree) {
            if (!m_unheardTold) {
                m_unheardTold = true;
                Notify<UserUnheard>();
            }
            return true;
        }
        lock.lock();
        if (hold == Hold::Held && !m_holdsChannel) {
            lock.unlock();
        }
    } while (!lock.owns_lock());
    m_unheardTold = false;
    const uint32_t now = m_clock.GetTickCount();
    const CJitterRing::Arrival arrival = m_ring.Store(packetNumber, payload);
    if (arrival == CJitterRing::Arrival::Restart) {
        m_jitter.Restart();
    }
    if (arrival != CJitterRing::Arrival::Late) {
        m_jitter.Record(packetNumber, now);
    } else {
        ++m_late;
    }
    // Played also after a late packet: a channel just taken is given back when nothing plays.
    CSoundLib& library = m_sound.Library();
    if (m_holdsChannel && library.GetPaused(m_channel)) {
        library.SetPaused(m_channel, false);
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
    const uint32_t now = m_clock.GetTickCount();
    bool voice = false;
    std::size_t done = 0;
    while (done < buffer.size()) {
        if (m_decodedPos == m_decodedEnd && m_stretchLeft == 0 && !TakePacket(now)) {
            std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(done), buffer.end(), int16_t{0});
            break;
        }
        const std::span<int16_t> rest = buffer.subspan(done);
        if (m_stretchLeft > 0) {
            const std::size_t count = std::min(m_stretchLeft, rest.size());
            std::fill_n(rest.begin(), count, int16_t{0});
            m_stretchLeft -= count;
            done += count;
            continue;
        }
        const std::size_t count = std::min(m_decodedEnd - m_decodedPos, rest.size());
        std::copy_n(m_decoded.begin() + static_cast<std::ptrdiff_t>(m_decodedPos), count, rest.begin());
        m_decodedPos += count;
        m_playSenderMs += 1000.0 * static_cast<double>(count) / m_sampleRate;
        voice = voice || m_decodedIsVoice;
        done += count;
    }
    if (voice) {
        m_lastHeardTick = now;
    } else if (!PlayedNoVoice(now)) {
        return false;
    }
    if (m_inSpurt) {
        SteerRate(now);
    }
    return true;
}

double CPlayback::DepthError(double atMs, double senderMs) const
{
    // The sample of sender time `senderMs` is handed to the mixer at `atMs`: the playback runs
    // at offset atMs - senderMs, and every packet seen lately had arrived by SafeOffset. (A
    // packet must be there when the piece that holds its first sample is asked for.)
    return atMs - senderMs - (m_jitter.SafeOffset() + kMarginMs + m_reserveMs);
}

bool CPlayback::TakePacket(uint32_t now)
{
    const double atMs = m_jitter.TickMs(now);
    if (m_reserveMs > 0 && static_cast<int32_t>(now - m_reserveUntil) >= 0) {
        m_reserveMs = 0;
    }
    for (;;) {
        if (m_ring.WaitingCount() == 0) {
            if (m_inSpurt) {
                m_inSpurt = false;
                m_drainedTick = now;
            }
            return false;
        }
        const auto number = static_cast<uint16_t>(m_ring.PlayCursor());
        const double senderMs = m_jitter.SenderMs(number);
        const double error = DepthError(atMs, senderMs);
        if (!m_inSpurt) {
            if (!m_ring.Holds(number) && !RecoversLate(number, now)) {
                // Its time has passed in the silence already played; lost, and the next one
                // is scheduled on its own.
                m_ring.TakeNext();
                continue;
            }
            if (error < 0) {
                return false; // after silence the packet waits until the playback is deep enough
            }
        }
        const CJitterRing::Next next = m_ring.TakeNext();
        m_decodedIsVoice = !next.missing;
        if (next.missing) {
            ReplaceMissing(number, now);
        } else {
            m_decoder->Decode(next.payload, m_decoded);
        }
        m_decodedPos = 0;
        m_decodedEnd = m_decoded.size();
        m_playSenderMs = senderMs;
        if (!m_inSpurt) {
            m_inSpurt = true;
            m_smoothedError = error;
        }
        // What cannot be heard first: a quiet packet is left out while the playback is a packet
        // or more too deep, shortened by whole pieces while it is a piece or more too deep, and
        // has silence added before it while it is too shallow.
        const double surely = std::min(error, m_smoothedError);
        const bool quiet = m_decodedIsVoice && IsQuiet();
        const bool tooDeep = surely >= m_packetMs + (quiet ? 0.0 : kForcedDropMs);
        if (m_decodedIsVoice && tooDeep) {
            ++m_dropped;
            m_decodedEnd = 0;
            m_smoothedError -= m_packetMs;
            continue;
        }
        if (quiet && surely >= kPieceMs) {
            // Less than a packet too deep: the start of the quiet packet is left out, in pieces.
            const auto pieces = static_cast<std::size_t>(surely / kPieceMs);
            m_decodedPos = std::min(pieces * static_cast<std::size_t>(m_pieceSamples), m_decodedEnd);
            m_playSenderMs += 1000.0 * static_cast<double>(m_decodedPos) / m_sampleRate;
            m_smoothedError -= 1000.0 * static_cast<double>(m_decodedPos) / m_sampleRate;
        }
        const double shallow = std::max(error, m_smoothedError);
        if (quiet && shallow < -kPieceMs) {
            const auto pieces = static_cast<std::size_t>(-shallow / kPieceMs);
            m_stretchLeft = pieces * static_cast<std::size_t>(m_pieceSamples);
            m_smoothedError += static_cast<double>(pieces) * kPieceMs;
        }
        if (m_decodedIsVoice && !m_talking) {
            m_talking = true;
            Notify<UserTalking>();
        }
        return true;
    }
}

void CPlayback::SteerRate(uint32_t now)
{
    // Smoothed over some 160 ms.
    constexpr double kSmoothing = kPieceMs / 160.0;
    // The next sample is asked for a piece from now.
    const double error = DepthError(m_jitter.TickMs(now) + kPieceMs, m_playSenderMs);
    m_smoothedError += (error - m_smoothedError) * kSmoothing;
    const double beyond = std::abs(m_smoothedError) - kRateDeadbandMs;
    double change = 0;
    if (beyond > 0) {
        change = std::min(beyond / kRateFullScaleMs, 1.0) * kMaxRateChange;
        change = m_smoothedError > 0 ? change : -change;
    }
    SetRate(m_sampleRate + static_cast<int>(std::lround(m_sampleRate * change)));
}

void CPlayback::SetRate(int frequency)
{
    if (frequency != m_frequency) {
        m_frequency = frequency;
        m_sound.Library().SetFrequency(m_channel, frequency);
    }
}

bool CPlayback::PlayedNoVoice(uint32_t now)
{
    const double silentForMs = static_cast<double>(now - m_lastHeardTick);
    const bool pause = m_ring.WaitingCount() == 0 && now - m_drainedTick > kPauseAfterMs;
    if (m_talking && (pause || silentForMs >= m_packetMs + m_jitter.Jitter() + kMarginMs)) {
        m_talking = false;
        Notify<UserSilent>();
    }
    if (pause) {
        // Ending the stream gives the channel back; the next packet takes one again.
        m_holdsChannel = false;
        return false;
    }
    return true;
}

bool CPlayback::IsQuiet() const
{
    double sum = 0;
    for (const int16_t sample : m_decoded) {
        sum += static_cast<double>(sample) * sample;
    }
    return sum < kQuietLevel * kQuietLevel * static_cast<double>(m_decoded.size());
}

bool CPlayback::RecoversLate(uint16_t number, uint32_t now)
{
    // The ring ran dry for want of this packet alone (the talk went on: the next one is there a
    // packet later): it plays late from the next packet's FEC instead of being skipped, and the
    // playback keeps a packet more in hand from now on.
    if (!m_decoder->RecoversFromNext() || !m_ring.Holds(static_cast<uint16_t>(number + 1)) ||
        static_cast<double>(now - m_drainedTick) > 2 * m_packetMs) {
        return false;
    }
    m_reserveMs = m_packetMs;
    m_reserveUntil = now + kLossReserveMs;
    return true;
}

void CPlayback::ReplaceMissing(uint16_t number, uint32_t now)
{
    const auto following = static_cast<uint16_t>(number + 1);
    switch (m_decoder->Replace(m_ring.Find(following), m_decoded)) {
    case Replacement::Silence:
        return;
    case Replacement::Recovered:
        ++m_recovered;
        break;
    case Replacement::Concealed:
        ++m_concealed;
        break;
    }
    // Made-up sound plays as voice (it may be left out or shortened like a received packet).
    m_decodedIsVoice = true;
    if (m_decoder->RecoversFromNext() && !m_ring.Holds(following)) {
        m_reserveMs = m_packetMs;
        m_reserveUntil = now + kLossReserveMs;
    }
}

template <class Event> void CPlayback::Notify()
{
    if (m_notices != nullptr) {
        m_notices->PostNotice(Notice(Event{m_userId}));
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

int CPlayback::GetRecovered() const
{
    std::lock_guard lock(m_ringLock);
    return m_recovered;
}

int CPlayback::GetConcealed() const
{
    std::lock_guard lock(m_ringLock);
    return m_concealed;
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

int CPlayback::GetDropped() const
{
    std::lock_guard lock(m_ringLock);
    return m_dropped;
}

double CPlayback::GetBacklogMs() const
{
    std::lock_guard lock(m_ringLock);
    return BacklogMs();
}

double CPlayback::BacklogMs() const
{
    const double left =
        1000.0 * static_cast<double>(m_decodedEnd - m_decodedPos + m_stretchLeft) / m_sampleRate;
    return left + m_ring.WaitingCount() * m_packetMs;
}

double CPlayback::GetJitterMs() const
{
    std::lock_guard lock(m_ringLock);
    return m_jitter.Jitter();
}

void CPlayback::SetUserVolume(int volume)
{
    const std::lock_guard lock(m_channelLock);
    {
        const std::lock_guard ringLock(m_ringLock);
        m_userVolume = std::clamp(volume, 0, kMaxVolume);
    }
    // Outside the ring lock: the sound system's volume lock is never taken under it.
    if (m_registered != kNoChannel) {
        m_sound.SetChannelVolume(m_registered, m_userVolume); // a channel given back refuses it
    }
}

void CPlayback::SetUserMute(bool mute)
{
    const std::lock_guard lock(m_channelLock);
    {
        const std::lock_guard ringLock(m_ringLock);
        m_userMute = mute;
    }
    if (m_registered != kNoChannel) {
        m_sound.Library().SetMute(m_registered, mute);
    }
}

PlaybackReadout CPlayback::Figures() const
{
    const std::lock_guard lock(m_ringLock);
    return PlaybackReadout{m_userVolume,     m_userMute, m_ring.Received(), m_ring.Lost(), m_ring.PlayCursor(),
                           m_late,           m_jitter.Jitter(), BacklogMs()};
}

ChannelHandle CPlayback::GetChannel() const
{
    const std::lock_guard lock(m_ringLock);
    return m_holdsChannel ? m_channel : kNoChannel;
}

} // namespace parlavox
