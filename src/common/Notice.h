#pragma once

#include <cstdint>

namespace parlavox {

// The notices that the server, the client and the audio code send to the window.
// Numbers are those of the window messages they stand for (1024 + n).
enum UserMessage : int {
    UM_CONNECTION_LOST = 1024 + 50,
    UM_CONNECT_FAILED = 1024 + 51,
    UM_CONNECTED = 1024 + 52,
    UM_USER_ADDED = 1024 + 53,
    UM_USER_UPDATED = 1024 + 54,
    UM_USER_REMOVED = 1024 + 55,
    UM_CHANNELS_CHANGED = 1024 + 56,
    UM_SERVER_QUIT = 1024 + 57,
    UM_COMMAND_ERROR = 1024 + 58,
    UM_MESSAGE_RECEIVED = 1024 + 59,
    UM_KICKED = 1024 + 60,
    UM_SERVER_UPDATED = 1024 + 61,
    UM_SERVER_START_FAILED = 1024 + 250,
    UM_VU_LEVEL = 1024 + 600,
    UM_VOICE_STARTED = 1024 + 601,
    UM_VOICE_STOPPED = 1024 + 602,
    UM_USER_TALKING = 1024 + 700,
    UM_USER_SILENT = 1024 + 701,
    UM_HOTKEY = 1024 + 800,
    UM_TRAY_NOTIFY = 1024 + 900,
    UM_OPEN_HOST_FILE = 1024 + 901,
    UM_MESSAGES_CLOSED = 1024 + 1000,
};

// Where notices go. The window implements it by queueing each notice to its own thread;
// the command-line client prints; tests record.
// Thread contract: PostNotice is called from any thread (client, server, recorder, mixer);
// it must not block and must not call back into the sender.
class INoticeSink {
public:
    virtual ~INoticeSink() = default;
    virtual void PostNotice(UserMessage message, int64_t wParam = 0, int64_t lParam = 0) = 0;
};

// A sink that drops everything, for code run without a window.
class CNullNoticeSink final : public INoticeSink {
public:
    void PostNotice(UserMessage, int64_t, int64_t) override {}
};

} // namespace parlavox
