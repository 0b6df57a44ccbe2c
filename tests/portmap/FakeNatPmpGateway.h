#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace parlavox::test {

// A NAT-PMP gateway on a loop-back address of its own (127.x.y.z, so that tests running at the
// same time do not meet on the protocol's fixed port 5351). It answers the public address
// request and mapping requests from a table; it can refuse mappings with a result code, grant
// shorter lifetimes, map to other outside ports, or stay silent.
// Thread contract: the test thread calls the operations; a thread of its own serves.
class CFakeNatPmpGateway {
public:
    struct Mapping {
        uint16_t publicPort = 0;
        uint32_t lifetime = 0;
    };
    using MappingKey = std::pair<std::string, uint16_t>; // "TCP"/"UDP", private port

    CFakeNatPmpGateway();
    ~CFakeNatPmpGateway();
    CFakeNatPmpGateway(const CFakeNatPmpGateway&) = delete;
    CFakeNatPmpGateway& operator=(const CFakeNatPmpGateway&) = delete;

    std::string Address() const { return m_address; }
    void SetPublicAddress(const std::string& address);
    void RefuseMappingsWith(uint16_t resultCode);
    void SetMaxLifetime(uint32_t seconds);
    void SetPortOffset(uint16_t offset); // outside port = private port + offset
    void SetSilent(bool silent);

    std::map<MappingKey, Mapping> Mappings() const;
    // "address", "map TCP 10300 lifetime 3600", "map UDP 10301 lifetime 0", in order.
    std::vector<std::string> Requests() const;
    int CountRequests(const std::string& request) const;
    bool WaitFor(const std::function<bool(const CFakeNatPmpGateway&)>& done);

private:
    void Serve();
    // The answer to one request datagram; empty for none.
    std::vector<uint8_t> Answer(const uint8_t* request, std::size_t size);

    int m_socket = -1;
    int m_wake[2] = {-1, -1};
    std::string m_address;
    std::thread m_thread;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();

    // Guards everything below.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_silent = false;
    uint32_t m_publicAddress = 0; // network order
    uint16_t m_refusal = 0;
    uint32_t m_maxLifetime = 0xffffffff;
    uint16_t m_portOffset = 0;
    std::map<MappingKey, Mapping> m_mappings;
    std::vector<std::string> m_requests;
};

} // namespace parlavox::test
