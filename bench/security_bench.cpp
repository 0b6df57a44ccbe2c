// What encryption costs: sealing and opening one voice datagram (a wideband packet of 4 frames
// of 32 bytes, 128 bytes: a 16 kHz packet at quality 4), the same seal with AES-256-GCM where
// the CPU has it (the cipher not taken, for comparison), and one whole TLS 1.3 handshake of the
// control connection, both sides in memory, and the server's share of it.

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "security/ServerIdentity.h"
#include "security/TlsContext.h"
#include "security/VoiceSeal.h"

namespace {

using namespace parlavox;

constexpr std::size_t kWidebandPacket = 4 * 32;

// A benchmark without a key has nothing to measure: it stops with libsodium's failure.
VoiceKey BenchKey()
{
    Result<VoiceKey> key = NewVoiceKey();
    if (key.Failed()) {
        std::fprintf(stderr, "%s\n", key.GetFailure().message.c_str());
        std::exit(1);
    }
    return *key;
}

const std::vector<uint8_t>& Packet()
{
    static const std::vector<uint8_t> packet(kWidebandPacket, 0x5A);
    return packet;
}

void BM_SealVoice(benchmark::State& state)
{
    CVoiceSealer sealer(7);
    sealer.SetKey(1, BenchKey());
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealer.Seal(Packet()));
    }
}
BENCHMARK(BM_SealVoice);

void BM_OpenVoice(benchmark::State& state)
{
    const VoiceKey key = BenchKey();
    CVoiceSealer sealer(7);
    sealer.SetKey(1, key);
    // Each round opens a datagram not opened before, as a receiver does.
    constexpr std::size_t kPrepared = 1 << 16;
    std::vector<SealedDatagram> sealed;
    sealed.reserve(kPrepared);
    for (std::size_t i = 0; i < kPrepared; ++i)
        sealed.push_back(*sealer.Seal(Packet()));
    CVoiceOpener opener(7);
    opener.SetKey(1, key);
    OpenedVoice voice;
    std::size_t next = 0;
    for (auto _ : state) {
        if (next == kPrepared) {
            state.PauseTiming();
            opener.SetKey(1, key);
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(opener.Open(sealed[next++], voice));
    }
}
BENCHMARK(BM_OpenVoice);

// The same 140 sealed bytes and 16-byte header through libsodium's AES-256-GCM.
void BM_SealAes256Gcm(benchmark::State& state)
{
    if (sodium_init() < 0 || crypto_aead_aes256gcm_is_available() == 0) {
        state.SkipWithError("AES-256-GCM needs AES-NI and PCLMUL");
        return;
    }
    std::array<uint8_t, crypto_aead_aes256gcm_KEYBYTES> key{};
    randombytes_buf(key.data(), key.size());
    crypto_aead_aes256gcm_state prepared;
    crypto_aead_aes256gcm_beforenm(&prepared, key.data());
    std::array<uint8_t, 140> body{};
    std::array<uint8_t, 16> header{};
    std::array<uint8_t, crypto_aead_aes256gcm_ABYTES> tag{};
    std::array<uint8_t, crypto_aead_aes256gcm_NPUBBYTES> nonce{};
    uint64_t counter = 0;
    for (auto _ : state) {
        std::memcpy(nonce.data() + 4, &counter, sizeof counter);
        ++counter;
        crypto_aead_aes256gcm_encrypt_detached_afternm(body.data(), tag.data(), nullptr, body.data(),
                                                       body.size(), header.data(), header.size(), nullptr,
                                                       nonce.data(), &prepared);
        benchmark::DoNotOptimize(tag);
    }
}
BENCHMARK(BM_SealAes256Gcm);

// Both sides of one handshake over a pair of memory BIOs; with `serverOnly`, only the time in
// the server's handshake calls counts (manual time): what a login costs the server.
void Handshakes(benchmark::State& state, bool serverOnly)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "parlavox-security-bench";
    const Result<CServerIdentity> identity = CServerIdentity::LoadOrCreate(folder);
    if (!identity) {
        state.SkipWithError(identity.GetFailure().message.c_str());
        return;
    }
    Result<asio::ssl::context> server = MakeServerTlsContext(*identity);
    Result<asio::ssl::context> client = MakeClientTlsContext();
    if (!server || !client) {
        state.SkipWithError(!server ? server.GetFailure().message.c_str()
                                    : client.GetFailure().message.c_str());
        return;
    }
    for (auto _ : state) {
        SSL* serverSide = SSL_new(server->native_handle());
        SSL* clientSide = SSL_new(client->native_handle());
        BIO* serverBio = nullptr;
        BIO* clientBio = nullptr;
        BIO_new_bio_pair(&serverBio, 0, &clientBio, 0);
        SSL_set_bio(serverSide, serverBio, serverBio);
        SSL_set_bio(clientSide, clientBio, clientBio);
        SSL_set_accept_state(serverSide);
        SSL_set_connect_state(clientSide);
        bool serverDone = false;
        bool clientDone = false;
        std::chrono::duration<double> serverTime{0};
        for (int round = 0; round < 20 && !(serverDone && clientDone); ++round) {
            clientDone = clientDone || SSL_do_handshake(clientSide) == 1;
            const auto start = std::chrono::steady_clock::now();
            serverDone = serverDone || SSL_do_handshake(serverSide) == 1;
            serverTime += std::chrono::steady_clock::now() - start;
        }
        if (serverOnly) {
            state.SetIterationTime(serverTime.count());
        }
        if (!serverDone || !clientDone) {
            state.SkipWithError("the handshake did not finish");
        }
        SSL_free(serverSide);
        SSL_free(clientSide);
    }
    std::filesystem::remove_all(folder);
}

void BM_TlsHandshake(benchmark::State& state)
{
    Handshakes(state, false);
}
BENCHMARK(BM_TlsHandshake)->Unit(benchmark::kMicrosecond);

void BM_TlsHandshakeServerShare(benchmark::State& state)
{
    Handshakes(state, true);
}
BENCHMARK(BM_TlsHandshakeServerShare)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
