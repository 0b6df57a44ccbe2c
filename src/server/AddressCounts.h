#pragma once

#include <asio/ip/address.hpp>

#include <map>

namespace parlavox {

// The users connected from each address, all of them and those not logged in yet, kept as
// users come, log in and go, so that a newcomer's address is checked without looking at every
// user.
// Not thread-safe: used on the server thread only.
class CAddressCounts {
public:
    struct Counts {
        int connections = 0;
        int pending = 0; // not logged in
    };

    Counts Get(const asio::ip::address& address) const;
    void Connected(const asio::ip::address& address);
    void LoggedIn(const asio::ip::address& address);
    void Removed(const asio::ip::address& address, bool wasLoggedIn);
    void Clear() { m_counts.clear(); }

private:
    std::map<asio::ip::address, Counts> m_counts; // only addresses with a user
};

} // namespace parlavox
