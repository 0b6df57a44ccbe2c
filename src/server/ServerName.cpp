/*
 * Picks a server's name, asking the system only when none is configured.
 */
#include "server/ServerName.h"

#include <unistd.h>

namespace parlavox {

std::string DefaultServerName()
{
    char name[256] = "";
    // The zeroed last byte, held back here, keeps a truncated name terminated.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "Parlavox";
    return name;
}

std::string ServerNameOrDefault(const std::string& configured)
{
    return configured.empty() ? DefaultServerName() : configured;
}

} // namespace parlavox
