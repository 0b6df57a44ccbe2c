#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/ClientTestSupport.h"
#include "client/ClientThread.h"
#include "common/Clock.h"

namespace parlavox::test {

// One client with everything it reports recorded: notices and the packets that reach
// each user's playback.
struct TestClient {
    explicit TestClient(Timing timing = ShortTiming(), IClock* clock = nullptr)
        : TestClient([&](ClientEnvironment& environment) {
              environment.timing = timing;
              environment.clock = clock;
          })
    {
    }
    // The environment records packets; `adjust` may change it further (and put
    // the real playback back by clearing playbackFactory).
    explicit TestClient(const std::function<void(ClientEnvironment&)>& adjust, int bandMode = 1)
    {
        ClientEnvironment environment;
        environment.timing = ShortTiming();
        environment.playbackFactory = &playback;
        adjust(environment);
        client = std::make_unique<CClientThread>(&sink, 0, 0, bandMode, 4, -1, std::move(environment));
    }

    bool Connect(uint16_t hostPort, uint16_t soundPort)
    {
        return client->Start() && client->ConnectToServer("127.0.0.1", hostPort, soundPort);
    }
    // Connects, waits for the sound link, logs in and waits for `accepted`.
    bool ConnectAndLogin(uint16_t hostPort, uint16_t soundPort, const std::string& nick,
                         const std::string& password = "")
    {
        if (!Connect(hostPort, soundPort) || !sink.WaitFor(Kind<Connected>)) {
            return false;
        }
        client->Login(nick, password);
        return sink.WaitFor(Kind<Accepted>);
    }
    int MyId() const { return client->GetMyId(); }
    // Runs `read` on the client's own picture under its model lock.
    template <class Read> auto WithPicture(Read read) const { return ReadPicture(*client, read); }
    bool HasUser(int32_t id) const
    {
        return WithPicture([&](const ClientPicture& c) { return c.FindUser(id) != nullptr; });
    }
    // What the voice link does with the user's sound; nothing when not in my channel.
    std::optional<UserSound> Sound(int32_t id) const { return client->Voice().GetUserSound(id); }
    bool HasPlayback(int32_t id) const
    {
        const std::optional<UserSound> sound = Sound(id);
        return sound && sound->playing;
    }
    std::string MyChannelPath() const
    {
        return WithPicture([](const ClientPicture& c) {
            return c.GetMyChannel() != nullptr ? c.GetMyChannel()->GetPath() : std::string("(none)");
        });
    }

    CRecordingSink sink;
    CRecordingPlaybackFactory playback;
    std::unique_ptr<CClientThread> client;
};

} // namespace parlavox::test
