// What the encoder thread spends in SendVoicePacket for one packet, by the number of users in
// my channel (each gets its own datagram, sent straight to the user's endpoint).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "client/ClientThread.h"
#include "server/ServerThread.h"

namespace {

using namespace parlavox;

struct Session {
    bench::CCountingNotices sink;
    std::unique_ptr<CClientThread> client;
};

std::unique_ptr<Session> Login(CServerThread& server, int index)
{
    auto session = std::make_unique<Session>();
    session->client = std::make_unique<CClientThread>(&session->sink, 0, 0, 1, 4);
    if (!session->client->Start() ||
        !session->client->ConnectToServer("127.0.0.1", server.GetHostPort(), server.GetSoundPort()) ||
        !bench::WaitFor([&] { return session->sink.Count(UM_CONNECTED) == 1; })) {
        return nullptr;
    }
    session->client->Login("user" + std::to_string(index), "");
    if (!bench::WaitFor([&] { return session->sink.Count(UM_CHANNELS_CHANGED) >= 1; })) {
        return nullptr;
    }
    return session;
}

void BM_SendVoicePacket(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    CServerThread server;
    if (!server.Start("Bench", "", 0, 0)) {
        state.SkipWithError("server did not start");
        return;
    }
    auto speaker = Login(server, 0);
    std::vector<std::unique_ptr<Session>> others;
    for (int i = 1; i <= listeners; ++i) {
        others.push_back(Login(server, i));
        if (!others.back()) {
            state.SkipWithError("login failed");
            return;
        }
    }
    if (!speaker || !bench::WaitFor([&] { return speaker->sink.Count(UM_USER_ADDED) == listeners; })) {
        state.SkipWithError("users not announced");
        return;
    }
    for (const auto& other : others) {
        speaker->client->SetUserForward(other->client->GetMyId(), false); // straight to each
    }
    const std::vector<uint8_t> packet(128, 0x55);
    for (auto _ : state) {
        speaker->client->SendVoicePacket(packet);
    }
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * listeners, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SendVoicePacket)->Arg(1)->Arg(4)->Arg(16)->UseRealTime();

} // namespace
