/*
 * Performs one blocking HTTP exchange over a fresh IPv4 socket. The URL is split, the socket
 * connected and the request sent, then the bytes received are gathered in one buffer that is
 * judged anew after each read, until the answer is whole, malformed or too large. Connecting,
 * sending and receiving wait against one shared deadline, so a slow step leaves less time for the
 * next. The body's end is found from chunked framing, else from Content-Length, else from the
 * closing of the connection.
 */
#include "portmap/BoundedHttp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

namespace parlavox {

namespace {

using Clock = std::chrono::steady_clock;

// The status line and headers of an answer; more is not an answer a router gives.
constexpr std::size_t kMaxHead = 16 * 1024;
// A chunk-size line ("1f4;name=value").
constexpr std::size_t kMaxChunkLine = 1024;

struct Url {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

std::optional<Url> ParseUrl(const std::string& text)
{
    constexpr std::string_view kScheme = "http://";
    if (text.size() <= kScheme.size() || strncasecmp(text.c_str(), kScheme.data(), kScheme.size()) != 0)
        return std::nullopt;
    const std::string rest = text.substr(kScheme.size());
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    Url url;
    if (slash != std::string::npos)
        url.path = rest.substr(slash);
    const std::size_t colon = authority.rfind(':');
    url.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        url.port = authority.substr(colon + 1);
        // The port is kept as text, which is what the lookup and the Host header use; the number
        // only serves the check. Requiring the parse to stop at the end refuses "80x" and an empty
        // port.
        unsigned port = 0;
        const char* end = url.port.data() + url.port.size();
        const auto [stop, failure] = std::from_chars(url.port.data(), end, port);
        if (failure != std::errc() || stop != end || port == 0 || port > 65535)
            return std::nullopt;
    }
    // Refuses a missing host, a bracketed IPv6 literal and user information before the host.
    if (url.host.empty() || url.host.front() == '[' || url.host.find('@') != std::string::npos)
        return std::nullopt;
    return url;
}

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative timeout as waiting without end.
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Waits for `events` on `fd` until the deadline; false when it passed first.
bool WaitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        // The time left is worked out on each pass, so signals that interrupt the wait do not
        // prolong it. An error or hang-up on the socket also counts as ready; the caller's next
        // socket call then reports it.
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

// A connected socket (non-blocking), or -1.
int Connect(const Url& url, Clock::time_point deadline, std::string& localAddress)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the copy into a sockaddr_in below valid. Just
    // the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found) != 0 || found == nullptr)
        return -1;
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int error = 0;
    socklen_t length = sizeof error;
    // A non-blocking connect normally reports EINPROGRESS. The socket becomes writable when the
    // attempt ends, whether it succeeded or failed, so SO_ERROR has to be read to tell which.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || !WaitFor(fd, POLLOUT, deadline) ||
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)) {
        ::close(fd);
        return -1;
    }
    sockaddr_in local{};
    length = sizeof local;
    char text[INET_ADDRSTRLEN] = "";
    // The system chose the local address while connecting, so it can be read only now. If reading
    // it fails, the connection is still used and `localAddress` keeps its value.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) != nullptr)
        localAddress = text;
    return fd;
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take just part of the bytes, hence the running offset. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return instead of a SIGPIPE, which by
        // default ends the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitFor(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

// What the head of an answer says about its body.
struct Head {
    int status = 0;
    std::optional<std::size_t> contentLength;
    bool chunked = false;
};

std::optional<Head> ParseHead(std::string_view head)
{
    constexpr std::string_view kVersion = "HTTP/1.";
    // The length check covers "HTTP/1.", a minor digit, a space and three status digits, 12
    // characters in all, so the fixed offsets 8, 9 and 12 stay within the text.
    if (head.size() < kVersion.size() + 5 || head.substr(0, kVersion.size()) != kVersion || head[8] != ' ')
        return std::nullopt;
    Head parsed;
    const auto [stop, failure] = std::from_chars(head.data() + 9, head.data() + head.size(), parsed.status);
    // Stopping exactly at offset 12 means the status took three characters: "20" and "2000" are
    // both refused, and the lower limit of 100 refuses "-12" and "099".
    if (failure != std::errc() || stop != head.data() + 12 || parsed.status < 100)
        return std::nullopt;
    // `head` comes without its closing blank line, so the last header has no CR LF after it; `end`
    // is then npos, which ends the loop once that line is handled. Lines without a colon are
    // skipped, and a repeated header overwrites the earlier one.
    std::size_t line = head.find("\r\n");
    while (line != std::string_view::npos) {
        line += 2;
        const std::size_t end = head.find("\r\n", line);
        const std::string_view text =
            head.substr(line, end == std::string_view::npos ? head.npos : end - line);
        const std::size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            const std::string name(text.substr(0, colon));
            std::string_view value = text.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                value.remove_suffix(1);
            if (strcasecmp(name.c_str(), "Content-Length") == 0) {
                std::size_t length = 0;
                const char* valueEnd = value.data() + value.size();
                const auto [lengthStop, lengthFailure] = std::from_chars(value.data(), valueEnd, length);
                // A length too big to write down is too big to read.
                if (lengthFailure == std::errc::result_out_of_range)
                    length = static_cast<std::size_t>(-1);
                else if (lengthFailure != std::errc() || lengthStop != valueEnd)
                    return std::nullopt;
                parsed.contentLength = length;
            } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
                parsed.chunked = strncasecmp(value.data(), "chunked", value.size()) == 0 && value.size() == 7;
            }
        }
        line = end;
    }
    return parsed;
}

// NeedMore keeps the receive loop going; the other three end it.
enum class Body { Whole, NeedMore, Bad, TooLarge };

// Decodes a chunked body read so far into `out`.
Body DecodeChunked(std::string_view raw, std::size_t maxBody, std::string& out)
{
    // Each call decodes from the first chunk again, since `raw` is the whole body so far.
    // "5\r\nhello\r\n0\r\n\r\n" gives size 5 with data at offset 3, then moves to offset 10, where
    // size 0 and the blank line end it.
    out.clear();
    std::size_t position = 0;
    for (;;) {
        const std::size_t lineEnd = raw.find("\r\n", position);
        if (lineEnd == std::string_view::npos)
            return raw.size() - position > kMaxChunkLine ? Body::Bad : Body::NeedMore;
        const std::string_view line = raw.substr(position, lineEnd - position);
        std::size_t size = 0;
        const auto [stop, failure] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (failure == std::errc::result_out_of_range)
            return Body::TooLarge;
        // The hexadecimal size may be followed by an extension or a space, which are ignored.
        if (failure != std::errc() || (stop != line.data() + line.size() && *stop != ';' && *stop != ' '))
            return Body::Bad;
        position = lineEnd + 2;
        if (size == 0) {
            // Trailer lines, if any, up to an empty line.
            if (raw.substr(position, 2) == "\r\n")
                return Body::Whole;
            return raw.find("\r\n\r\n", position) != std::string_view::npos ? Body::Whole : Body::NeedMore;
        }
        // `out` never grows beyond `maxBody`, so the subtraction cannot wrap around. Checking the
        // announced size refuses a large chunk before its data arrives.
        if (size > maxBody - out.size())
            return Body::TooLarge;
        // The extra 2 is the CR LF after the data; a chunk is taken only when both are there.
        if (raw.size() - position < size + 2)
            return Body::NeedMore;
        out.append(raw.substr(position, size));
        if (raw.substr(position + size, 2) != "\r\n")
            return Body::Bad;
        position += size + 2;
    }
}

// How far the answer read so far has come; fills `answer` when it is whole.
Body Assess(const std::string& input, std::size_t maxBody, bool ended, HttpAnswer& answer)
{
    // `ended` says that no more bytes will come, so an answer that is still incomplete becomes Bad
    // instead of NeedMore.
    const std::size_t headEnd = input.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return input.size() > kMaxHead || ended ? Body::Bad : Body::NeedMore;
    const auto head = ParseHead(std::string_view(input).substr(0, headEnd));
    if (!head)
        return Body::Bad;
    answer.status = head->status;
    const std::string_view body = std::string_view(input).substr(headEnd + 4);
    if (head->chunked) {
        // Framing beyond a fair share of the data is refused with the data.
        if (body.size() > 2 * maxBody + kMaxChunkLine)
            return Body::TooLarge;
        const Body state = DecodeChunked(body, maxBody, answer.body);
        return state == Body::NeedMore && ended ? Body::Bad : state;
    }
    if (head->contentLength) {
        // The announced length is judged as soon as the head is complete, without waiting for the
        // body. Bytes beyond that length are left out.
        if (*head->contentLength > maxBody)
            return Body::TooLarge;
        if (body.size() < *head->contentLength)
            return ended ? Body::Bad : Body::NeedMore;
        answer.body.assign(body.substr(0, *head->contentLength));
        return Body::Whole;
    }
    // With neither framing nor length, the body runs until the connection ends, so the bound is
    // checked on what has arrived and Whole needs `ended`.
    if (body.size() > maxBody)
        return Body::TooLarge;
    if (!ended)
        return Body::NeedMore;
    answer.body.assign(body);
    return Body::Whole;
}

} // namespace

HttpAnswer ExchangeHttp(const HttpRequest& request)
{
    HttpAnswer answer;
    const auto url = ParseUrl(request.url);
    if (!url) {
        answer.outcome = HttpAnswer::Outcome::Unreadable;
        return answer;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(request.timeoutMs);
    const int fd = Connect(*url, deadline, answer.localAddress);
    if (fd < 0)
        return answer; // NoAnswer

    // "Connection: close" asks the server to close after answering, which is what ends a body sent
    // without a length.
    std::string message = request.method + " " + url->path + " HTTP/1.1\r\nHost: " + url->host + ":" +
                          url->port + "\r\nConnection: close\r\n" + request.headers;
    if (!request.body.empty())
        message += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    message += "\r\n" + request.body;

    Body state = Body::NeedMore;
    if (SendAll(fd, message, deadline)) {
        std::string input;
        char chunk[16 * 1024];
        while (state == Body::NeedMore && WaitFor(fd, POLLIN, deadline)) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            // Nothing was lost in these cases; the loop waits again within the same deadline.
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got <= 0 && input.empty())
                break; // closed without a word: no answer
            if (got > 0)
                input.append(chunk, static_cast<std::size_t>(got));
            // Once something has been received, a close or a receive error counts as the end of
            // the answer, and Assess decides whether what came is enough.
            state = Assess(input, request.maxBody, got <= 0, answer);
        }
    }
    ::close(fd);
    switch (state) {
    case Body::Whole:
        answer.outcome = HttpAnswer::Outcome::Answered;
        break;
    case Body::TooLarge:
        answer.outcome = HttpAnswer::Outcome::TooLarge;
        break;
    case Body::Bad:
        answer.outcome = HttpAnswer::Outcome::Unreadable;
        break;
    case Body::NeedMore:
        answer.outcome = HttpAnswer::Outcome::NoAnswer;
        break;
    }
    // Decoding may have left part of a chunked body here. `status` and `localAddress` keep what
    // was learned even when the exchange failed.
    if (answer.outcome != HttpAnswer::Outcome::Answered)
        answer.body.clear();
    return answer;
}

} // namespace parlavox
