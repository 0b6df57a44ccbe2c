#pragma once

#include <cstddef>
#include <string>

namespace parlavox {

// One HTTP/1.1 exchange with a router (its device description, a SOAP call), read within a
// bound: a router on the local network is not trusted to send a sane amount. The answer's body
// is read only up to `maxBody` bytes; an answer that says it is longer, or turns out longer, is
// refused without reading the rest. Plain http:// URLs to an IPv4 address or host name only.
// Blocks the calling thread (the port mapper's) until the answer is whole or the deadline passes.

struct HttpRequest {
    std::string url;            // "http://192.168.1.1:5000/rootDesc.xml"
    std::string method = "GET"; // or "POST"
    std::string headers;        // extra header lines, each ended by CR LF
    std::string body;           // sent with its Content-Length when not empty
    std::size_t maxBody = 0;    // the most of the answer's body that is read
    int timeoutMs = 5000;       // for the whole exchange: connect, send, answer
};

struct HttpAnswer {
    enum class Outcome {
        Answered,   // `status` and `body` hold the answer
        NoAnswer,   // no connection, or nothing whole before the deadline
        TooLarge,   // the body is longer than the bound
        Unreadable, // not an HTTP answer (or a bad URL)
    };
    Outcome outcome = Outcome::NoAnswer;
    int status = 0; // 200, 500, ...
    std::string body;
    std::string localAddress; // this machine's address on the connection, dotted IPv4
};

HttpAnswer ExchangeHttp(const HttpRequest& request);

} // namespace parlavox
