#pragma once

#include <natpmp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "portmap/PortMapRouter.h"

namespace parlavox {

// A gateway spoken to over NAT-PMP (libnatpmp): the public address request and mapping
// requests with a lifetime (lifetime 0 removes a mapping).
// Thread contract: as IPortMapRouter. Each request waits at most the answer time-out given.
class CNatPmpRouter final : public IPortMapRouter {
public:
    enum class FindResult { Found, NoAnswer, NoGateway };

    // Asks `gateway` (an IPv4 address; empty: the default gateway) for its public address.
    // Null, with why in `result`, when there is no gateway or it does not answer in time.
    static std::unique_ptr<CNatPmpRouter> Find(const std::string& gateway, int answerTimeoutMs,
                                               FindResult& result);

    // Takes over `natpmp`, which the destructor closes.
    CNatPmpRouter(const natpmp_t& natpmp, int answerTimeoutMs);
    ~CNatPmpRouter() override;
    CNatPmpRouter(const CNatPmpRouter&) = delete;
    CNatPmpRouter& operator=(const CNatPmpRouter&) = delete;

    const char* Method() const override { return "NAT-PMP"; }
    std::optional<std::string> GetExternalAddress() override;
    MapAnswer Map(MapProtocol protocol, uint16_t internalPort, uint32_t leaseSeconds) override;
    bool Unmap(MapProtocol protocol, uint16_t internalPort, uint16_t externalPort) override;

private:
    // Sends a request (again, when an answer to an earlier one comes first) and waits for the
    // answer that `fits`; a libnatpmp result: 0, one of its errors, or kTimedOut.
    template <typename Send, typename Fits> int Ask(Send send, Fits fits, natpmpresp_t& response);
    int AskPublicAddress(std::string& address);
    int AskMapping(MapProtocol protocol, uint16_t internalPort, uint16_t externalPort, uint32_t lifetime,
                   natpmpresp_t& response);

    natpmp_t m_natpmp;
    const int m_answerTimeoutMs;
};

} // namespace parlavox
