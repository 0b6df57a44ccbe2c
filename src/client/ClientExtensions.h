#pragma once

#include <string>
#include <vector>

#include "protocol/Commands.h"

namespace parlavox {

// The extensions this client can use, in the order it announces them; each is used only when
// the server offers it (docs/protocol-extensions.md).
inline std::vector<std::string> KnownClientExtensions()
{
    return {std::string(ext::Tls), std::string(ext::Opus), std::string(ext::AllUsers), std::string(ext::Probe),
            std::string(ext::Chat)};
}

} // namespace parlavox
