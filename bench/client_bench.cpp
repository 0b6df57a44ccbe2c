// What the encoder thread spends in SendVoicePacket for one packet, by the number of users in
// my channel (each gets its own datagram, sent straight to the user's endpoint), also while
// another thread holds the client's model lock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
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
        !session->client->ConnectToServer("127.0.0.1", server.Core().GetHostPort(),
                                          server.Core().GetSoundPort()) ||
        !bench::WaitFor([&] { return session->sink.Count<Connected>() == 1; })) {
        return nullptr;
    }
    session->client->Login("user" + std::to_string(index), "");
    if (!bench::WaitFor([&] { return session->sink.Count<Accepted>() >= 1; })) {
        return nullptr;
    }
    return session;
}

// A speaker and its listeners, all logged in at one server, every listener reached directly.
struct Channel {
    CServerThread server;
    std::unique_ptr<Session> speaker;
    std::vector<std::unique_ptr<Session>> listeners;
};

// Null (and the reason in the state) when the sessions could not be set up.
std::unique_ptr<Channel> MakeChannel(benchmark::State& state, int listeners)
{
    auto channel = std::make_unique<Channel>();
    if (!channel->server.Core().Start("Bench", "", 0, 0)) {
        state.SkipWithError("server did not start");
        return nullptr;
    }
    channel->speaker = Login(channel->server, 0);
    for (int i = 1; i <= listeners; ++i) {
        channel->listeners.push_back(Login(channel->server, i));
        if (!channel->listeners.back()) {
            state.SkipWithError("login failed");
            return nullptr;
        }
    }
    Session* speaker = channel->speaker.get();
    if (speaker == nullptr ||
        !bench::WaitFor([&] { return speaker->sink.Count<UserAdded>() == listeners; })) {
        state.SkipWithError("users not announced");
        return nullptr;
    }
    for (const auto& other : channel->listeners) {
        speaker->client->SetUserForward(other->client->GetMyId(), false); // straight to each
    }
    return channel;
}

// Sends one packet per iteration and reports the longest single call and the calls that took
// more than 1 ms besides the rate.
void TimeSends(benchmark::State& state, CClientThread& client, int listeners)
{
    const std::vector<uint8_t> packet(128, 0x55);
    std::chrono::nanoseconds longest{0};
    int64_t overOneMs = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        client.Voice().SendVoicePacket(packet);
        const auto took = std::chrono::steady_clock::now() - begin;
        longest = std::max(longest, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
        overOneMs += took > std::chrono::milliseconds(1) ? 1 : 0;
    }
    state.counters["datagrams/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * listeners, benchmark::Counter::kIsRate);
    state.counters["longest_us"] = static_cast<double>(longest.count()) / 1000.0;
    state.counters["calls_over_1ms"] = static_cast<double>(overOneMs);
}

void BM_SendVoicePacket(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    const auto channel = MakeChannel(state, listeners);
    if (channel) {
        TimeSends(state, *channel->speaker->client, listeners);
    }
}
BENCHMARK(BM_SendVoicePacket)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->MinTime(1.0);

// The same send while another thread (a test reading the picture) holds the model lock for 200 ms
// at a time, letting go for 1 ms in between. Voice must not wait for it.
void BM_SendVoicePacketWhileModelLocked(benchmark::State& state)
{
    const int listeners = static_cast<int>(state.range(0));
    const auto channel = MakeChannel(state, listeners);
    if (!channel) {
        return;
    }
    CClientThread& client = *channel->speaker->client;
    std::atomic<bool> stop = false;
    std::atomic<int> holds = 0;
    std::thread holder([&] {
        while (!stop) {
            client.ReadPictureForTest([&](const ClientPicture&) {
                ++holds;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The first hold has begun before the first send.
    while (holds == 0) {
        std::this_thread::yield();
    }
    TimeSends(state, client, listeners);
    stop = true;
    holder.join();
    state.counters["lock_holds"] = holds.load();
}
BENCHMARK(BM_SendVoicePacketWhileModelLocked)->Arg(16)->UseRealTime()->MinTime(1.0);

} // namespace
