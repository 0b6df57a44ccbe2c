// Mouth-to-ear latency on 127.0.0.1: client A's virtual microphone gets a click, and the time
// until the click is in client B's speaker output is measured, with the virtual devices running
// in real time and the real server relaying (both clients are on the loop-back address).
//
// Each click is timed at five points: when it was "spoken" (the microphone generator knows the
// sample and when its block was captured), when its packet left A and when it reached B (relays
// in front of both clients' sound sockets tap them), when B's playback decoded that packet (its
// play cursor moved past it) and when B's mixer played it (the first loud sample in the speaker
// output, which renders 5 ms blocks that play as they are rendered). Between them the time
// splits into:
//   recording block - the click waits for the rest of its recorded block (one packet long), and
//                     for the next one when the codec's look-ahead carries the click into it
//   poll            - the device's capture and the wake-ups of the recorder's poll and the
//                     encoder thread (what is left of spoken -> left A after the recording
//                     block and the encoding)
//   encoding        - one block through the encoder (measured alone)
//   network         - from A's relay through the server to B's relay (in the rows with jitter,
//                     also the random 0-30 ms that B's relay holds each datagram)
//   ring            - the packet waits in B's ring until the stream asks for it
//   stream buffer   - the click's place in the decoded packet, which plays from its start
//   mixer           - resampling, mixing and the device's output block (what is left)
//
// With "--sealed" as the second argument, each Speex configuration runs twice: plain, and with
// the server's TLS identity, so that both clients seal their voice (the relays cannot read the
// packets then: only the total, spoken to heard, is given).
//
// Run: build/release-<you>/bin/latency_bench [clicks per configuration, default 12] [opus: only
// the Opus rows]

#include <asio.hpp>

#include <speex/speex.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/EncoderThread.h"
#include "audio/soundlib/VirtualDevice.h"
#include "bench/BenchSupport.h"
#include "client/ClientAudio.h"
#include "client/ClientThread.h"
#include "protocol/Datagram.h"
#include "security/ServerIdentity.h"
#include "server/ServerThread.h"

namespace {

using namespace parlavox;
using Clock = std::chrono::steady_clock;

constexpr int kSpeakerRate = CSoundSystem::kMixRate;
constexpr double kDeviceBlockMs = 5.0; // the virtual device renders and captures 5 ms at a time
constexpr int kLoud = 3277;            // a tenth of full scale
constexpr int kClickSpacingMs = 1500;
// The rows with jitter: the datagrams to B are each held for a random 0 to this many ms.
constexpr int kProxyJitterMs = 30;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The microphone of A: silence with a 2 ms burst of 1 kHz at each scheduled sample; notes when
// each burst was spoken. Called on A's device thread.
struct ClickMicrophone {
    std::vector<int64_t> clickAt; // sample indexes at the recording rate
    std::mutex lock;              // guards spoken
    std::vector<Clock::time_point> spoken;
    int64_t next = 0; // device thread only

    void Fill(std::span<std::int16_t> out, int rate)
    {
        const Clock::time_point now = Clock::now();
        std::fill(out.begin(), out.end(), int16_t{0});
        const auto burst = static_cast<int64_t>(rate) * 2 / 1000;
        const int64_t first = next;
        const auto length = static_cast<int64_t>(out.size());
        for (const int64_t at : clickAt) {
            for (int64_t i = std::max(at, first); i < std::min(at + burst, first + length); ++i) {
                const double t = static_cast<double>(i - at) / rate;
                out[static_cast<std::size_t>(i - first)] =
                    static_cast<int16_t>(29000 * std::sin(2 * M_PI * 1000 * t));
            }
            if (at >= first && at < first + length) {
                // The block was captured just now; its sample k was spoken (length - k) samples ago.
                const double ago = static_cast<double>(length - (at - first)) / rate;
                const std::lock_guard guard(lock);
                spoken.push_back(
                    now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ago)));
            }
        }
        next += length;
    }
};

// The voice packets of A seen on one leg of their way: each decoded as the playback will, and
// the first loud one of each click noted with its number, when it passed and where in the
// decoded packet the click is. Called on a relay's thread.
struct ClickPackets {
    std::mutex lock; // guards everything below; taken by the relay's thread and the poller
    void* decoder = nullptr;
    SpeexBits bits{};
    CodecFigures figures;
    bool inClick = false;
    std::vector<uint16_t> packet;
    std::vector<Clock::time_point> passed;
    std::vector<int> offset; // samples from the start of the decoded packet to the click

    ClickPackets(int bandMode, const CodecFigures& codec) : figures(codec)
    {
        decoder = speex_decoder_init(bandMode == 0   ? &speex_nb_mode
                                     : bandMode == 1 ? &speex_wb_mode
                                                     : &speex_uwb_mode);
        speex_bits_init(&bits);
    }
    ~ClickPackets()
    {
        speex_bits_destroy(&bits);
        speex_decoder_destroy(decoder);
    }
    ClickPackets(const ClickPackets&) = delete;
    ClickPackets& operator=(const ClickPackets&) = delete;

    void OnPacket(uint16_t number, std::span<const uint8_t> payload, Clock::time_point now)
    {
        const std::lock_guard guard(lock);
        std::vector<int16_t> samples(static_cast<std::size_t>(figures.frameSize * figures.framesPerPacket));
        for (int f = 0; f < figures.framesPerPacket; ++f) {
            const auto at = static_cast<std::size_t>(f * figures.encodedFrameSize);
            if (at + static_cast<std::size_t>(figures.encodedFrameSize) > payload.size()) {
                break;
            }
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(payload.data() + at),
                                 figures.encodedFrameSize);
            speex_decode_int(decoder, &bits,
                             samples.data() + static_cast<std::size_t>(f * figures.frameSize));
        }
        const auto loud =
            std::find_if(samples.begin(), samples.end(), [](int16_t s) { return std::abs(s) > kLoud; });
        const int peak = std::accumulate(samples.begin(), samples.end(), 0, [](int m, int16_t s) {
            return std::max(m, std::abs(static_cast<int>(s)));
        });
        if (!inClick && loud != samples.end()) {
            inClick = true;
            packet.push_back(number);
            passed.push_back(now);
            offset.push_back(static_cast<int>(loud - samples.begin()));
        } else if (inClick && peak < kLoud / 4) {
            inClick = false;
        }
    }
};

// What B made of each click: when its playback decoded the click's packet and when its speaker
// played it.
struct Listener {
    std::mutex lock; // guards everything below; taken by the poller
    std::vector<Clock::time_point> decoded;
    std::vector<Clock::time_point> heard;
    bool speakerInClick = false;

    void OnSpeaker(const std::vector<int16_t>& samples, Clock::time_point taken)
    {
        const std::lock_guard guard(lock);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const int level = std::abs(static_cast<int>(samples[i]));
            if (!speakerInClick && level > kLoud) {
                speakerInClick = true;
                // Each rendered block plays from the moment it was rendered.
                const double fromTake =
                    -static_cast<double>(samples.size() - i) * 1000.0 / kSpeakerRate + kDeviceBlockMs;
                heard.push_back(taken + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double, std::milli>(fromTake)));
                quietRun = 0;
            } else if (speakerInClick) {
                quietRun = level < kLoud / 8 ? quietRun + 1 : 0;
                if (quietRun > kSpeakerRate / 5) {
                    speakerInClick = false;
                }
            }
        }
    }
    int quietRun = 0;
};

struct Peer {
    std::shared_ptr<CVirtualDevice> device =
        std::make_shared<CVirtualDevice>(CVirtualDevice::Clock::RealTime);
    bench::CCountingNotices notices;
    std::unique_ptr<CClientThread> client;
};

// A UDP relay between a client and the server that shows every datagram passing it, in either
// direction: the client's sound goes to it instead of the server's sound port, so the server
// sees the client at the relay. The taps run on the relay's thread with the datagram and the
// time it passed. With `maxDelayMs` > 0, every datagram to the client is held for a random 0 to
// maxDelayMs milliseconds first (each on its own, so they may overtake each other), and its tap
// runs when it goes on.
class CTapRelay {
public:
    using Tap = std::function<void(std::span<const uint8_t>, Clock::time_point)>;

    CTapRelay(uint16_t serverPort, Tap toServer, Tap toClient, int maxDelayMs = 0)
        : m_clientSide(m_io, Loopback()), m_serverSide(m_io, Loopback()),
          m_server(asio::ip::make_address_v4("127.0.0.1"), serverPort), m_toServer(std::move(toServer)),
          m_toClient(std::move(toClient)), m_maxDelayMs(maxDelayMs)
    {
        FromClient();
        FromServer();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~CTapRelay()
    {
        m_io.stop();
        m_thread.join();
    }
    uint16_t Port() const { return m_clientSide.local_endpoint().port(); }

private:
    static asio::ip::udp::endpoint Loopback() { return {asio::ip::make_address_v4("127.0.0.1"), 0}; }
    void FromClient()
    {
        m_clientSide.async_receive_from(
            asio::buffer(m_up), m_sender, [this](const asio::error_code& e, std::size_t n) {
                if (e == asio::error::operation_aborted) {
                    return;
                }
                if (!e) {
                    m_toServer(std::span<const uint8_t>(m_up.data(), n), Clock::now());
                    m_client = m_sender;
                    m_haveClient = true;
                    asio::error_code ignored;
                    m_serverSide.send_to(asio::buffer(m_up.data(), n), m_server, 0, ignored);
                }
                FromClient();
            });
    }
    void FromServer()
    {
        m_serverSide.async_receive_from(
            asio::buffer(m_down), m_from, [this](const asio::error_code& e, std::size_t n) {
                if (e == asio::error::operation_aborted) {
                    return;
                }
                if (!e && m_haveClient) {
                    if (m_maxDelayMs > 0) {
                        Delay(std::vector<uint8_t>(m_down.begin(),
                                                   m_down.begin() + static_cast<std::ptrdiff_t>(n)));
                    } else {
                        ToClient(std::span<const uint8_t>(m_down.data(), n));
                    }
                }
                FromServer();
            });
    }
    void ToClient(std::span<const uint8_t> datagram)
    {
        m_toClient(datagram, Clock::now());
        asio::error_code ignored;
        m_clientSide.send_to(asio::buffer(datagram.data(), datagram.size()), m_client, 0, ignored);
    }
    void Delay(std::vector<uint8_t> datagram)
    {
        std::uniform_int_distribution<int> delay(0, m_maxDelayMs * 1000);
        auto timer = std::make_shared<asio::steady_timer>(m_io, std::chrono::microseconds(delay(m_random)));
        timer->async_wait([this, timer, datagram = std::move(datagram)](const asio::error_code& e) {
            if (!e) {
                ToClient(datagram);
            }
        });
    }

    asio::io_context m_io;
    asio::ip::udp::socket m_clientSide;
    asio::ip::udp::socket m_serverSide;
    asio::ip::udp::endpoint m_server;
    asio::ip::udp::endpoint m_client;
    asio::ip::udp::endpoint m_sender;
    asio::ip::udp::endpoint m_from;
    std::array<uint8_t, 2048> m_up{};
    std::array<uint8_t, 2048> m_down{};
    bool m_haveClient = false; // relay thread only
    Tap m_toServer;
    Tap m_toClient;
    int m_maxDelayMs;
    std::mt19937 m_random{12345}; // relay thread only
    std::thread m_thread;
};

// `opusFrameMs` with the Opus band mode.
bool Join(Peer& peer, const char* nick, int bandMode, int quality, const CServerThread& server, int soundPort,
          int opusFrameMs = 20)
{
    ClientEnvironment environment;
    environment.soundDevice = peer.device;
    peer.client = std::make_unique<CClientThread>(&peer.notices, 0, 0, bandMode, quality, -1, environment);
    OpusEncoderSettings opus;
    opus.frameMs = opusFrameMs;
    peer.client->SetOpusSettings(opus);
    if (!peer.client->StartAudio(BandModeSampleRate(bandMode), kOutputSystemAlsa, 0, 0, 32) ||
        !peer.client->StartRecording() || !peer.client->Start()) {
        return false;
    }
    peer.client->Voice().SetMasterVolume(255);
    if (!peer.client->ConnectToServer("127.0.0.1", server.Core().GetHostPort(), soundPort) ||
        !bench::WaitFor([&] { return peer.notices.Count<Connected>() == 1; })) {
        return false;
    }
    peer.client->Login(nick, "");
    if (!bench::WaitFor([&] { return peer.notices.Count<Accepted>() == 1; })) {
        return false;
    }
    peer.client->JoinChannel("/Latency/", "", "");
    return bench::WaitFor([&] {
        return ReadPicture(*peer.client, [](const ClientPicture& picture) {
            return picture.GetMyChannel() != nullptr && picture.GetMyChannel()->GetPath() == "/Latency/";
        });
    });
}

void Stop(Peer& peer)
{
    if (!peer.client) {
        return;
    }
    peer.client->DetachWindow();
    peer.client->SendQuit();
    peer.client->Disconnect();
    peer.client->StopAudio();
    peer.client->PostQuit();
    peer.client->WaitForExit(3000);
    peer.client.reset();
}

// Both clients, then the server.
void StopAll(Peer& a, Peer& b, CServerThread& server)
{
    Stop(a);
    Stop(b);
    server.Core().Stop();
    server.Core().EndThread();
}

double EncodingMs(int bandMode, int quality)
{
    CEncoderThread encoder(nullptr, bandMode, quality);
    std::vector<int16_t> block(static_cast<std::size_t>(encoder.GetSamplesPerPacket()));
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-8000, 8000);
    for (int16_t& sample : block) {
        sample = static_cast<int16_t>(noise(random));
    }
    constexpr int kRounds = 300;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        encoder.EncodeBlock(block);
    }
    return Ms(Clock::now() - start) / kRounds;
}

struct Figures {
    double mean = 0;
    double max = 0;
};

Figures Of(const std::vector<double>& values)
{
    Figures f;
    if (values.empty()) {
        return f;
    }
    f.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
    f.max = *std::max_element(values.begin(), values.end());
    return f;
}

// The server's identity for the sealed rows, made once in a folder of its own; null when none
// could be made.
std::shared_ptr<const CServerIdentity> BenchIdentity()
{
    static const std::shared_ptr<const CServerIdentity> identity =
        []() -> std::shared_ptr<const CServerIdentity> {
        char folder[] = "/tmp/parlavox-latency-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            return nullptr;
        Result<CServerIdentity> made = CServerIdentity::LoadOrCreate(std::string(folder) + "/state");
        return made ? std::make_shared<const CServerIdentity>(std::move(*made)) : nullptr;
    }();
    return identity;
}

// `sealed`: the server has a TLS identity, so both clients are inside TLS and seal their voice;
// the relays then see no packet they can read, and only spoken to heard is timed.
bool Measure(int bandMode, int quality, int clicks, int jitterMs, bool sealed)
{
    const CodecFigures figures = CClientAudio::CodecFiguresOf(bandMode, quality, -1);
    const int rate = BandModeSampleRate(bandMode);
    const int samplesPerPacket = figures.frameSize * figures.framesPerPacket;
    const double packetMs = 1000.0 * samplesPerPacket / rate;

    CServerThread server;
    if (sealed) {
        ServerSettings settings;
        settings.identity = BenchIdentity();
        if (!settings.identity) {
            std::fprintf(stderr, "no identity for the sealed rows\n");
            return false;
        }
        server.Core().SetSettings(settings);
    }
    if (!server.Core().Start("Latency", "", 0, 0)) {
        std::fprintf(stderr, "the server did not start\n");
        return false;
    }

    const SpeexMode* mode = bandMode == 0 ? &speex_nb_mode : bandMode == 1 ? &speex_wb_mode : &speex_uwb_mode;
    Listener listener;
    ClickPackets sent(bandMode, figures);    // leaving A (for the server to relay)
    ClickPackets arrived(bandMode, figures); // reaching B
    std::atomic<int> aId{-1};
    const auto tap = [&aId](ClickPackets& packets, uint8_t type) {
        return [&packets, &aId, type](std::span<const uint8_t> bytes, Clock::time_point at) {
            const auto datagram = ReadDatagram(bytes);
            if (datagram && datagram->type == type && datagram->userId == aId.load()) {
                packets.OnPacket(datagram->packetNumber, datagram->payload, at);
            }
        };
    };
    const auto ignore = [](std::span<const uint8_t>, Clock::time_point) {};
    CTapRelay relayA(server.Core().GetSoundPort(), tap(sent, SOUND_VOICE_FORWARD), ignore);
    CTapRelay relayB(server.Core().GetSoundPort(), ignore, tap(arrived, SOUND_VOICE), jitterMs);

    Peer b;
    const bool bJoined = Join(b, "B", bandMode, quality, server, relayB.Port());
    b.device->UseMemorySpeaker();
    b.device->TakeSpeakerSamples();

    ClickMicrophone mic;
    std::mt19937 random(static_cast<unsigned>(bandMode * 100 + quality));
    std::uniform_int_distribution<int> jitter(0, 97);
    for (int i = 0; i < clicks; ++i) {
        // The first click comes after two seconds, when the playback has settled.
        const int ms = 2000 + i * kClickSpacingMs + jitter(random);
        mic.clickAt.push_back(static_cast<int64_t>(ms) * rate / 1000);
    }
    Peer a;
    a.device->UseMicrophoneGenerator([&mic](std::span<std::int16_t> out, int r) { mic.Fill(out, r); });
    aId = -2;
    const bool aJoined = bJoined && Join(a, "A", bandMode, quality, server, relayA.Port());
    if (aJoined) {
        aId = a.client->GetMyId();
    }
    const bool meet = aJoined && bench::WaitFor([&] {
                          const auto sound = b.client->Voice().GetUserSound(aId);
                          return sound && sound->volume >= 0 && sound->sealed == sealed;
                      });
    if (!meet) {
        std::fprintf(stderr, "the two clients did not meet\n");
        StopAll(a, b, server);
        return false;
    }
    a.client->Voice().StartTransmit();

    // The poller: B's speaker output and B's play cursor of A, every millisecond.
    std::atomic<bool> polling{true};
    std::thread poller([&] {
        while (polling) {
            const Clock::time_point now = Clock::now();
            const std::vector<int16_t> samples = b.device->TakeSpeakerSamples();
            listener.OnSpeaker(samples, now);
            int cursor = -1;
            if (const auto sound = b.client->Voice().GetUserSound(aId)) {
                cursor = sound->figures.playCursor;
            }
            {
                const std::lock_guard guard(listener.lock);
                const std::lock_guard guard2(arrived.lock);
                if (listener.decoded.size() < arrived.packet.size() &&
                    cursor > static_cast<int>(arrived.packet[listener.decoded.size()])) {
                    listener.decoded.push_back(now);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Runs until every click is heard, or gives up a while after the last one was due.
    const auto lastDue = Clock::now() + std::chrono::milliseconds(2000 + clicks * kClickSpacingMs + 3000);
    while (Clock::now() < lastDue) {
        {
            const std::lock_guard guard(listener.lock);
            if (static_cast<int>(listener.heard.size()) >= clicks) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    polling = false;
    poller.join();
    PlaybackFigures heardFigures;
    if (const auto sound = b.client->Voice().GetUserSound(aId)) {
        heardFigures = sound->figures;
    }
    StopAll(a, b, server);

    // The codec's own delay: where a click at a known place comes out of one encode and decode.
    int codecDelay = 0;
    {
        CEncoderThread encoder(nullptr, bandMode, quality);
        std::vector<int16_t> block(static_cast<std::size_t>(samplesPerPacket), 0);
        std::vector<int16_t> silent = block;
        const std::size_t at = block.size() / 2;
        for (std::size_t i = 0; i < static_cast<std::size_t>(rate) * 2 / 1000; ++i) {
            block[at + i] =
                static_cast<int16_t>(29000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate));
        }
        void* decoder = speex_decoder_init(mode);
        SpeexBits bits;
        speex_bits_init(&bits);
        std::vector<int16_t> out;
        for (const auto* input : {&block, &silent}) {
            const std::vector<uint8_t> packet = encoder.EncodeBlock(*input);
            for (int f = 0; f < figures.framesPerPacket; ++f) {
                std::vector<int16_t> frame(static_cast<std::size_t>(figures.frameSize));
                speex_bits_read_from(
                    &bits, reinterpret_cast<const char*>(packet.data() + f * figures.encodedFrameSize),
                    figures.encodedFrameSize);
                speex_decode_int(decoder, &bits, frame.data());
                out.insert(out.end(), frame.begin(), frame.end());
            }
        }
        const auto loud = std::find_if(out.begin(), out.end(), [](int16_t s) { return std::abs(s) > kLoud; });
        codecDelay = static_cast<int>(loud - out.begin()) - static_cast<int>(at);
        speex_bits_destroy(&bits);
        speex_decoder_destroy(decoder);
    }
    const double encoding = EncodingMs(bandMode, quality);

    std::vector<double> total, recording, poll, network, ring, stream, mixer;
    {
        const std::lock_guard guard(mic.lock);
        const std::lock_guard guard2(listener.lock);
        const std::lock_guard guard3(sent.lock);
        const std::lock_guard guard4(arrived.lock);
        const std::size_t n = sealed ? std::min(mic.spoken.size(), listener.heard.size())
                                     : std::min({mic.spoken.size(), sent.passed.size(), arrived.passed.size(),
                                                 listener.decoded.size(), listener.heard.size()});
        for (std::size_t i = 0; sealed && i < n; ++i) {
            total.push_back(Ms(listener.heard[i] - mic.spoken[i]));
        }
        for (std::size_t i = 0; !sealed && i < n; ++i) {
            const double leftA = Ms(sent.passed[i] - mic.spoken[i]);
            const double heardAfter = Ms(listener.heard[i] - mic.spoken[i]);
            // The click came out of the decoder `offset` samples into its packet, `codecDelay`
            // after it went in: the packet holds the recorded block up to (S - offset + delay)
            // samples after the click (more than a block when the codec's look-ahead carried the
            // click into the next packet).
            const int offset = arrived.offset[i];
            const double recordingBlock = 1000.0 * (samplesPerPacket - offset + codecDelay) / rate;
            const double streamBuffer = 1000.0 * offset / rate;
            const double inRing = Ms(listener.decoded[i] - arrived.passed[i]);
            const double onTheWay = Ms(arrived.passed[i] - sent.passed[i]);
            total.push_back(heardAfter);
            recording.push_back(recordingBlock);
            poll.push_back(leftA - recordingBlock - encoding);
            network.push_back(onTheWay);
            ring.push_back(inRing);
            stream.push_back(streamBuffer);
            mixer.push_back(heardAfter - leftA - onTheWay - inRing - streamBuffer);
        }
        if (n < static_cast<std::size_t>(clicks)) {
            std::fprintf(stderr,
                         "only %zu of %d clicks were timed (spoken %zu, sent %zu, arrived %zu, decoded %zu, "
                         "heard %zu)\n",
                         n, clicks, mic.spoken.size(), sent.passed.size(), arrived.passed.size(),
                         listener.decoded.size(), listener.heard.size());
        }
    }
    // Without jitter: mean within 1.5 packets + 30 ms, max within 2 packets + 40 ms; with it:
    // mean within a packet + 60 ms and under 1 % played as lost.
    const double target = jitterMs > 0 ? packetMs + 60.0 : 1.5 * packetMs + 30.0;
    const double maxTarget = jitterMs > 0 ? 1e9 : 2.0 * packetMs + 40.0;
    const Figures t = Of(total);
    const int played = heardFigures.received + heardFigures.lost;
    const double lostShare = played > 0 ? 100.0 * heardFigures.lost / played : 0.0;
    const bool met = t.mean <= target && t.max <= maxTarget && (jitterMs == 0 || lostShare < 1.0);
    std::printf(
        "| %d | %d | %s | %.0f ms | %.1f | %.1f | %.1f | %.2f | %.2f | %.1f | %.1f | %.1f | %.1f (%.1f) | "
        "%d of %d | %.0f ms | %s |\n",
        bandMode, quality,
        ((jitterMs > 0 ? "0-" + std::to_string(jitterMs) + " ms" : std::string("none")) +
         (sealed ? ", sealed" : ""))
            .c_str(),
        packetMs, static_cast<double>(codecDelay) * 1000.0 / rate, Of(recording).mean, Of(poll).mean,
        encoding, Of(network).mean, Of(ring).mean, Of(stream).mean, Of(mixer).mean, t.mean, t.max,
        heardFigures.lost, played, target, met ? "met" : "missed");
    std::fflush(stdout);
    return !total.empty();
}

// The Opus band mode between A and B (frames of `frameMs`): the whole way from mouth to ear and
// the network's part of it. B's speaker is polled every millisecond until every click is heard.
bool MeasureOpus(int frameMs, int clicks, int jitterMs)
{
    CServerThread server;
    if (!server.Core().Start("Latency", "", 0, 0)) {
        std::fprintf(stderr, "the server did not start\n");
        return false;
    }
    Listener listener;
    std::mutex tapLock; // guards the two lists of when A's Opus packets passed
    std::map<uint16_t, Clock::time_point> leftA, reachedB;
    std::atomic<int> aId{-1};
    const auto tap = [&](std::map<uint16_t, Clock::time_point>& passed, uint8_t type) {
        return [&passed, &aId, &tapLock, type](std::span<const uint8_t> bytes, Clock::time_point at) {
            const auto datagram = ReadSoundDatagram(bytes);
            if (datagram && datagram->type == type && datagram->userId == aId.load()) {
                const std::lock_guard guard(tapLock);
                passed.try_emplace(datagram->packetNumber, at);
            }
        };
    };
    const auto ignore = [](std::span<const uint8_t>, Clock::time_point) {};
    CTapRelay relayA(server.Core().GetSoundPort(), tap(leftA, SOUND_OPUS_FORWARD), ignore);
    CTapRelay relayB(server.Core().GetSoundPort(), ignore, tap(reachedB, SOUND_OPUS_VOICE), jitterMs);

    Peer b;
    const bool bJoined = Join(b, "B", BAND_OPUS, 4, server, relayB.Port(), frameMs);
    b.device->UseMemorySpeaker();
    b.device->TakeSpeakerSamples();
    ClickMicrophone mic;
    std::mt19937 random(static_cast<unsigned>(frameMs));
    std::uniform_int_distribution<int> jitter(0, 97);
    for (int i = 0; i < clicks; ++i) {
        const int ms = 2000 + i * kClickSpacingMs + jitter(random);
        mic.clickAt.push_back(static_cast<int64_t>(ms) * kOpusSampleRate / 1000);
    }
    Peer a;
    a.device->UseMicrophoneGenerator([&mic](std::span<std::int16_t> out, int r) { mic.Fill(out, r); });
    aId = -2;
    const bool aJoined = bJoined && Join(a, "A", BAND_OPUS, 4, server, relayA.Port(), frameMs);
    if (aJoined) {
        aId = a.client->GetMyId();
    }
    // A sends B Opus only (nobody in the channel takes Speex), and B plays it.
    const bool meet = aJoined && bench::WaitFor([&] {
                          const auto sound = b.client->Voice().GetUserSound(aId);
                          const VoiceAudience audience = a.client->Voice().Audience();
                          return sound && sound->volume >= 0 && audience.opus && !audience.speex;
                      });
    if (!meet) {
        std::fprintf(stderr, "the two Opus clients did not meet\n");
        StopAll(a, b, server);
        return false;
    }
    a.client->Voice().StartTransmit();
    const auto lastDue = Clock::now() + std::chrono::milliseconds(2000 + clicks * kClickSpacingMs + 3000);
    while (Clock::now() < lastDue) {
        listener.OnSpeaker(b.device->TakeSpeakerSamples(), Clock::now());
        {
            const std::lock_guard guard(listener.lock);
            if (static_cast<int>(listener.heard.size()) >= clicks) {
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PlaybackFigures heardFigures;
    if (const auto sound = b.client->Voice().GetUserSound(aId)) {
        heardFigures = sound->figures;
    }
    StopAll(a, b, server);

    std::vector<double> total;
    double network = 0;
    {
        const std::lock_guard guard(mic.lock);
        const std::lock_guard guard2(listener.lock);
        const std::size_t n = std::min(mic.spoken.size(), listener.heard.size());
        for (std::size_t i = 0; i < n; ++i) {
            total.push_back(Ms(listener.heard[i] - mic.spoken[i]));
        }
        const std::lock_guard guard3(tapLock);
        std::vector<double> ways;
        for (const auto& [number, left] : leftA) {
            if (const auto it = reachedB.find(number); it != reachedB.end()) {
                ways.push_back(Ms(it->second - left));
            }
        }
        network = Of(ways).mean;
        if (n < static_cast<std::size_t>(clicks)) {
            std::fprintf(stderr, "only %zu of %d clicks were timed\n", n, clicks);
        }
    }
    const double target = frameMs == 10 ? 40.0 : 60.0;
    const Figures t = Of(total);
    const int played = heardFigures.received + heardFigures.lost;
    std::printf("| Opus 40 kbit/s | %d ms | %s | %.2f | %.1f (%.1f) | %d of %d | %.0f ms | %s |\n", frameMs,
                jitterMs > 0 ? ("0-" + std::to_string(jitterMs) + " ms").c_str() : "none", network, t.mean,
                t.max, heardFigures.lost, played, target,
                jitterMs > 0 ? "" : (t.mean <= target ? "met" : "missed"));
    std::fflush(stdout);
    return !total.empty();
}

} // namespace

int main(int argc, char** argv)
{
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    std::printf("Mouth-to-ear latency, %d clicks per configuration, mean ms (total: mean and max)\n\n",
                clicks);
    std::printf("| band mode | quality | added delay | packet | codec delay | recording block | poll | "
                "encoding | network | "
                "ring | stream buffer | mixer | total (max) | lost | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    bool ok = true;
    // A second argument "opus": the Opus rows only.
    const bool opusOnly = argc > 2 && std::string(argv[2]) == "opus";
    // "--sealed": each Speex configuration plain and then sealed.
    const bool sealedRows = argc > 2 && std::string(argv[2]) == "--sealed";
    for (const int jitterMs : {0, kProxyJitterMs}) {
        for (const auto& [bandMode, quality] : std::vector<std::pair<int, int>>{{1, 4}, {1, 8}, {0, 4}}) {
            if (opusOnly) {
                break;
            }
            ok = Measure(bandMode, quality, clicks, jitterMs, false) && ok;
            if (sealedRows) {
                ok = Measure(bandMode, quality, clicks, jitterMs, true) && ok;
            }
        }
    }
    std::printf("\n| codec | frame | added delay | network | total (max) | lost | target | |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const int jitterMs : {0, kProxyJitterMs}) {
        for (const int frameMs : {10, 20}) {
            ok = MeasureOpus(frameMs, clicks, jitterMs) && ok;
        }
    }
    return ok ? 0 : 1;
}
