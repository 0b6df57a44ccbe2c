/*
 * Reads bytes from a descriptor on a thread of its own, splits them at line feeds and hands the
 * lines to the owner's callback. Run keeps an unfinished line and its tooLong mark across reads,
 * and Deliver passes them on and resets both. The atomic m_stop is how the owner's thread ends the
 * loop.
 */
#include "tools/CliInput.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace parlavox {

CCliInput::CCliInput(int fd, LineHandler onLine, EndHandler onEnd)
    : m_fd(fd), m_onLine(std::move(onLine)), m_onEnd(std::move(onEnd))
{
}

CCliInput::~CCliInput()
{
    Stop();
}

void CCliInput::Start()
{
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CCliInput::Stop()
{
    // The flag has to be set before the join: Run looks at it once per poll round, and joining
    // first would wait for the input's end.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CCliInput::Deliver(std::string& line, bool& tooLong)
{
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    m_onLine(std::move(line), tooLong);
    // A moved-from string has an unspecified value, so it is emptied before the next line grows in
    // it.
    line.clear();
    tooLong = false;
}

void CCliInput::Run()
{
    std::string line;
    bool tooLong = false;
    std::array<char, 4096> buffer{};
    while (!m_stop) {
        pollfd wait{m_fd, POLLIN, 0};
        // A short wait, so that Stop is noticed; a process reading a terminal or a pipe idles here.
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            continue;
        }
        const ssize_t got = ready < 0 ? -1 : ::read(m_fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero is the end of the input, a negative value a failure; a last line without a line
        // feed is still delivered before the end is told.
        if (got <= 0) {
            if (!line.empty() || tooLong) {
                Deliver(line, tooLong);
            }
            m_onEnd();
            return;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[static_cast<std::size_t>(i)];
            if (c == '\n') {
                Deliver(line, tooLong);
            } else if (line.size() < kMaxLine) {
                line += c;
            } else {
                tooLong = true;
            }
        }
    }
}

} // namespace parlavox
