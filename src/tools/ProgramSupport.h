#pragma once

#include "common/Result.h"

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>

namespace parlavox {

// What the headless programs share: how a secret is read from a file, and how they stop.

// "parlavox-server 2.1": what --version prints, for every program.
std::string VersionText(const std::string& program);

// The longest password line a password file may hold.
inline constexpr std::size_t kMaxPasswordFileLine = 1024;

// The first line of a password file without its line end (LF or CR LF). A failure saying
// "PATH: what" when the file is not a regular file, cannot be read or its first line is longer
// than kMaxPasswordFileLine; the open never blocks and the rest of the file is not read.
Result<std::string> ReadPasswordFile(const std::string& path);

// Blocks SIGINT and SIGTERM in the calling thread (and in every thread it starts afterwards),
// so that one thread can take them with WaitForStopSignal; ignores SIGPIPE, so that a peer that
// goes away makes a send fail instead of ending the program. Call it first thing in main().
sigset_t BlockStopSignals();
// BlockStopSignals with SIGHUP taken as well (the server re-reads its configuration on it).
sigset_t BlockStopAndReloadSignals();

// Waits for one of the signals blocked by BlockStopSignals or BlockStopAndReloadSignals and
// returns which one came.
int WaitForStopSignal(const sigset_t& stopSignals);

} // namespace parlavox
