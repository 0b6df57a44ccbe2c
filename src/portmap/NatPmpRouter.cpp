/*
 * Talks NAT-PMP to a gateway through libnatpmp to learn its public address and to add or remove
 * port mappings. Find opens the library's handle and proves the gateway by asking for its public
 * address; only a router that got an answer is handed out. Every request goes through Ask, which
 * sends it, waits for the fitting answer and bounds the wait by the answer timeout. Requests share
 * one handle and socket, so an answer to an earlier request can turn up during a later one and has
 * to be told apart.
 */
#include "portmap/NatPmpRouter.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>

namespace parlavox {

namespace {

// Positive, so it cannot be mistaken for 0, which is success, or for the library's negative error
// codes.
constexpr int kTimedOut = 1;

using SteadyClock = std::chrono::steady_clock;

// The result codes of the protocol, as the gateway gives them ("2 Not Authorized/Refused").
std::string RefusalText(int error)
{
    switch (error) {
    case NATPMP_ERR_UNSUPPORTEDVERSION:
        return "1 Unsupported Version";
    case NATPMP_ERR_NOTAUTHORIZED:
        return "2 Not Authorized/Refused";
    case NATPMP_ERR_NETWORKFAILURE:
        return "3 Network Failure";
    case NATPMP_ERR_OUTOFRESOURCES:
        return "4 Out of resources";
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
        return "5 Unsupported opcode";
    default:
        // Of the codes that IsRefusal accepts, only NATPMP_ERR_UNDEFINEDERROR gets here. The
        // library's codes are negative, so the sign is turned for the text.
        return "error " + std::to_string(-error);
    }
}

// The gateway answered with a refusal, as opposed to not answering at all.
bool IsRefusal(int error)
{
    return error == NATPMP_ERR_UNSUPPORTEDVERSION || error == NATPMP_ERR_NOTAUTHORIZED ||
           error == NATPMP_ERR_NETWORKFAILURE || error == NATPMP_ERR_OUTOFRESOURCES ||
           error == NATPMP_ERR_UNSUPPORTEDOPCODE || error == NATPMP_ERR_UNDEFINEDERROR;
}

int NatPmpProtocol(MapProtocol protocol)
{
    return protocol == MapProtocol::Tcp ? NATPMP_PROTOCOL_TCP : NATPMP_PROTOCOL_UDP;
}

uint16_t MappingAnswerType(MapProtocol protocol)
{
    return protocol == MapProtocol::Tcp ? NATPMP_RESPTYPE_TCPPORTMAPPING : NATPMP_RESPTYPE_UDPPORTMAPPING;
}

} // namespace

CNatPmpRouter::CNatPmpRouter(const natpmp_t& natpmp, int answerTimeoutMs)
    : m_natpmp(natpmp), m_answerTimeoutMs(answerTimeoutMs)
{
}

CNatPmpRouter::~CNatPmpRouter()
{
    closenatpmp(&m_natpmp);
}

std::unique_ptr<CNatPmpRouter> CNatPmpRouter::Find(const std::string& gateway, int answerTimeoutMs,
                                                   FindResult& result)
{
    // Set first, so that the early returns below report it without setting it themselves.
    result = FindResult::NoGateway;
    in_addr forced{};
    if (!gateway.empty() && inet_pton(AF_INET, gateway.c_str(), &forced) != 1)
        return nullptr;
    natpmp_t natpmp{};
    // With an empty `gateway` the flag is 0 and the library looks up the default gateway itself;
    // otherwise it uses `forced`.
    if (initnatpmp(&natpmp, gateway.empty() ? 0 : 1, forced.s_addr) != 0)
        return nullptr;
    // From here the router owns the handle and its destructor closes it, so the failing returns
    // below must not close it as well.
    auto router = std::make_unique<CNatPmpRouter>(natpmp, answerTimeoutMs);
    std::string address;
    const int asked = router->AskPublicAddress(address);
    if (asked == NATPMP_ERR_NOGATEWAYSUPPORT)
        return nullptr; // nothing listens there
    // A timeout, a refusal and an address that cannot be written as text all end up here.
    if (asked != 0) {
        result = FindResult::NoAnswer;
        return nullptr;
    }
    result = FindResult::Found;
    return router;
}

template <typename Send, typename Fits> int CNatPmpRouter::Ask(Send send, Fits fits, natpmpresp_t& response)
{
    // Set once for the whole request: neither resending nor stray packets extend it.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_answerTimeoutMs);
    if (send() < 0)
        return NATPMP_ERR_SENDERR;
    for (;;) {
        const int read = readnatpmpresponseorretry(&m_natpmp, &response);
        const bool lateAnswer = read == 0 && !fits(response); // to an earlier request
        // Packets from another sender and answers that do not fit are passed over; any other
        // outcome, success or error, ends the request.
        if (read != NATPMP_TRYAGAIN && read != NATPMP_ERR_WRONGPACKETSOURCE && !lateAnswer)
            return read;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            return kTimedOut;
        if (lateAnswer) {
            // Reading an answer, even a late one, ends the library's pending request. It has to be
            // sent again, or the next read would have nothing to wait for.
            if (send() < 0)
                return NATPMP_ERR_SENDERR;
            continue;
        }
        int waitMs = static_cast<int>(left.count());
        timeval retry{};
        if (getnatpmprequesttimeout(&m_natpmp, &retry) == 0) {
            const long retryMs = retry.tv_sec * 1000L + retry.tv_usec / 1000;
            // Wakes up for whichever comes first, the library's next resend or the deadline: with
            // 2000 ms left and a resend due in 250, it waits 250. The lower limit of 1 turns an
            // overdue resend into a short wait, since a negative value would make poll wait
            // forever.
            waitMs = static_cast<int>(std::clamp<long>(retryMs, 1, waitMs));
        }
        // The result is not needed: after data, a timeout or a signal, the next read either finds
        // the answer or resends when that is due.
        pollfd ready{m_natpmp.s, POLLIN, 0};
        ::poll(&ready, 1, waitMs);
    }
}

int CNatPmpRouter::AskPublicAddress(std::string& address)
{
    natpmpresp_t response{};
    const int result = Ask(
        [this] { return sendpublicaddressrequest(&m_natpmp); },
        [](const natpmpresp_t& answer) { return answer.type == NATPMP_RESPTYPE_PUBLICADDRESS; }, response);
    if (result != 0)
        return result;
    char text[INET_ADDRSTRLEN] = "";
    if (inet_ntop(AF_INET, &response.pnu.publicaddress.addr, text, sizeof text) == nullptr)
        return NATPMP_ERR_UNDEFINEDERROR;
    address = text;
    return 0;
}

std::optional<std::string> CNatPmpRouter::GetExternalAddress()
{
    std::string address;
    if (AskPublicAddress(address) != 0)
        return std::nullopt;
    return address;
}

int CNatPmpRouter::AskMapping(MapProtocol protocol, uint16_t internalPort, uint16_t externalPort,
                              uint32_t lifetime, natpmpresp_t& response)
{
    return Ask(
        [&] {
            return sendnewportmappingrequest(&m_natpmp, NatPmpProtocol(protocol), internalPort, externalPort,
                                             lifetime);
        },
        [&](const natpmpresp_t& answer) {
            // The type separates TCP from UDP answers and the inside port separates mappings of
            // one protocol. The outside port is not compared, because the gateway may assign
            // another than the one suggested.
            return answer.type == MappingAnswerType(protocol) &&
                   answer.pnu.newportmapping.privateport == internalPort;
        },
        response);
}

MapAnswer CNatPmpRouter::Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds)
{
    MapAnswer answer;
    natpmpresp_t response{};
    const int result = AskMapping(protocol, internalPort, internalPort, leaseSeconds, response);
    // Must come before the plain success case: a lifetime of 0 means that no mapping is held, even
    // though the gateway reported no error.
    if (result == 0 && response.pnu.newportmapping.lifetime == 0) {
        answer.result = MappingResult::Refused;
        answer.reason = "the gateway gave the mapping no lifetime";
    } else if (result == 0) {
        answer.result = MappingResult::Mapped;
        // Port and lifetime are taken from the answer, as the gateway may grant others than were
        // asked for.
        answer.externalPort = response.pnu.newportmapping.mappedpublicport;
        answer.leaseSeconds = response.pnu.newportmapping.lifetime;
    } else if (IsRefusal(result)) {
        answer.result = MappingResult::Refused;
        answer.reason = RefusalText(result);
    } else {
        // Covers the timeout as well as local failures, such as a request that could not be sent.
        answer.result = MappingResult::NoAnswer;
    }
    return answer;
}

bool CNatPmpRouter::Unmap(MapProtocol protocol, uint16_t internalPort, uint16_t)
{
    // A request with lifetime 0 removes the mapping; the suggested outside port is then 0.
    natpmpresp_t response{};
    // The gateway finds the mapping by protocol and inside port, so the outside port passed in is
    // not used. A refusal and a missing answer both give false.
    return AskMapping(protocol, internalPort, 0, 0, response) == 0;
}

} // namespace parlavox
