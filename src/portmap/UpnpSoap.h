#pragma once

#include <string>
#include <utility>
#include <vector>

namespace parlavox {

// One SOAP call to a UPnP router's service, its answer read within a bound (BoundedHttp).
struct SoapAnswer {
    enum class Outcome {
        Done,       // the router says it did it: its answer names the action's response
        Fault,      // the router refused, with `errorCode` (a UPnPError)
        NoAnswer,   // no connection, or no whole answer in time
        Unreadable, // an answer that is neither: garbage, or longer than a router's answer is
    };
    Outcome outcome = Outcome::NoAnswer;
    int errorCode = 0;
    std::string value; // the answer's value named `wanted`, when asked for
};

// Calls `action` of `serviceType` at `controlUrl` with `arguments` (name and value, in
// order). With `wanted`, the answer counts as Done only when it holds that value.
SoapAnswer CallSoap(const std::string& controlUrl, const std::string& serviceType, const std::string& action,
                    const std::vector<std::pair<std::string, std::string>>& arguments,
                    const std::string& wanted = {});

// The most of a router's answer (a description, a SOAP answer) that is read.
inline constexpr std::size_t kMaxRouterAnswer = 256 * 1024;

} // namespace parlavox
