#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>

namespace parlavox::test {

// 127.0.0.1 and `port` (0: the system picks) as the socket calls take it.
inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace parlavox::test
