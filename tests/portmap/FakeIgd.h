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

// A UPnP Internet gateway device on 127.0.0.1 (a port the system picks): it serves a device
// description with one WANIPConnection service and answers its SOAP calls GetExternalIPAddress,
// AddPortMapping and DeletePortMapping from a table of mappings. It can refuse a protocol's
// mappings with an error, or fall silent: then it reads control requests and never answers.
// Thread contract: the test thread calls the operations; a thread of its own serves.
class CFakeIgd {
public:
    struct Mapping {
        std::string client; // NewInternalClient
        uint16_t internalPort = 0;
        std::string description;
        uint32_t lease = 0;
    };
    using MappingKey = std::pair<std::string, uint16_t>; // protocol, outside port

    CFakeIgd();
    ~CFakeIgd();
    CFakeIgd(const CFakeIgd&) = delete;
    CFakeIgd& operator=(const CFakeIgd&) = delete;

    std::string DescriptionUrl() const;
    void SetExternalAddress(const std::string& address);
    // AddPortMapping for `protocol` ("TCP"/"UDP") fails with this UPnP error from now on.
    void RefuseWith(const std::string& protocol, int code, const std::string& description);
    // Control requests get no answer from now on (the description still does).
    void SetSilent(bool silent);
    // DeletePortMapping fails with this UPnP error from now on.
    void RefuseDeletesWith(int code, const std::string& description);
    // The router forgets every mapping, as after a restart.
    void ForgetMappings();
    // AddPortMapping with a lease fails with 725 OnlyPermanentLeasesSupported.
    void RequirePermanentLeases();
    // Closes every connection held without an answer.
    void DropHeldConnections();
    // From now on the description, or every control call, is answered with `response` as it
    // stands (garbage, a head naming a huge length) followed by `filler` bytes of 'x', sent
    // until they are all out or the other side stops reading.
    void AnswerDescriptionWith(std::string response, std::size_t filler = 0);
    void AnswerControlWith(std::string response, std::size_t filler = 0);
    // Bytes of such answers that went out, in all.
    std::size_t OverrideBytesSent() const;

    std::map<MappingKey, Mapping> Mappings() const;
    // Each control call so far: "AddPortMapping TCP 10300 lease 3600", "DeletePortMapping UDP 10301",
    // "GetExternalIPAddress".
    std::vector<std::string> Calls() const;
    int CountCalls(const std::string& call) const;
    // Waits (a generous deadline) until `done` holds for the calls and the table.
    bool WaitFor(const std::function<bool(const CFakeIgd&)>& done);

private:
    struct Override {
        std::string response; // empty: none
        std::size_t filler = 0;
    };
    struct Connection {
        int fd = -1;
        std::string input;
        bool held = false; // silent: kept open without an answer
    };

    void Serve();
    void Accept();
    // False when the connection is done with (answered or broken).
    bool Read(Connection& connection);
    // The whole response for one complete request; empty to hold the connection.
    std::string Answer(const std::string& head, const std::string& body);
    std::string Control(const std::string& action, const std::string& body);
    // Sends the override for this request when there is one; false when there is none.
    bool SendOverride(int fd, const std::string& head);
    void Wake();

    int m_listen = -1;
    int m_wake[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;

    // Guards everything below; the serving thread takes it per request.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stop = false;
    bool m_dropHeld = false;
    bool m_silent = false;
    bool m_permanentOnly = false;
    std::pair<int, std::string> m_deleteRefusal{0, ""};
    std::string m_externalAddress = "203.0.113.7";
    std::map<std::string, std::pair<int, std::string>> m_refusals; // protocol -> code, description
    std::map<MappingKey, Mapping> m_mappings;
    std::vector<std::string> m_calls;
    Override m_descriptionOverride;
    Override m_controlOverride;
    std::size_t m_overrideBytesSent = 0;
};

} // namespace parlavox::test
