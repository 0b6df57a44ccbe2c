#pragma once

#include <string>

namespace parlavox {

// The name a server goes by when it is given none: the machine's host name ("Parlavox" when the
// system does not say), so that users do not see a nameless server at the top of their tree.
std::string DefaultServerName();

// `configured`, or the default name when it is empty.
std::string ServerNameOrDefault(const std::string& configured);

} // namespace parlavox
