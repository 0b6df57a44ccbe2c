#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace parlavox {

// Reads parlavox-cli's commands from a file descriptor (standard input) on a thread of its own
// and hands each line on without its line end. A line longer than kMaxLine is handed on cut to
// that length, with `tooLong` set, and the rest up to its line end is dropped.
// Thread contract: Start and Stop on the owner's thread; the callbacks run on the reader's thread,
// in order, and must not block for long; `onEnd` comes once, after the last line, at the end of
// the input or when reading fails (not after Stop).
class CCliInput {
public:
    static constexpr std::size_t kMaxLine = 64 * 1024;
    using LineHandler = std::function<void(std::string line, bool tooLong)>;
    using EndHandler = std::function<void()>;

    CCliInput(int fd, LineHandler onLine, EndHandler onEnd);
    ~CCliInput(); // Stop()
    CCliInput(const CCliInput&) = delete;
    CCliInput& operator=(const CCliInput&) = delete;

    void Start();
    // Returns when the reader's thread has ended (within about 100 ms).
    void Stop();

private:
    void Run();
    void Deliver(std::string& line, bool& tooLong);

    const int m_fd;
    LineHandler m_onLine;
    EndHandler m_onEnd;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace parlavox
