#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>

#include "tools/ProgramSupport.h"

namespace parlavox {

// How the headless programs take their command line, alike in both.

// Exit status for arguments that cannot be used, in every program.
inline constexpr int kExitArgumentError = 2;

// Parses; nothing when the program goes on. Otherwise the status to exit with: 0 after --help
// or --version (printed on `out`), kExitArgumentError after a bad argument, said on `err` with
// the option it concerns and a pointer to --help.
std::optional<int> ParseProgramArguments(CLI::App& app, int argc, const char* const* argv, std::ostream& out,
                                         std::ostream& err);

// Accepts a whole number from `lowest` to 65535 and says otherwise "must be a port number from
// `lowest` to 65535, not abc" (CLI11 puts the option's name in front).
CLI::Validator PortNumber(int lowest);

} // namespace parlavox
