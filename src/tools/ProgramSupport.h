#pragma once

#include <csignal>
#include <optional>
#include <string>

namespace parlavox {

// What the headless programs share: how a secret is read from a file, and how they stop.

// "parlavox-server 2.1": what --version prints, for every program.
std::string VersionText(const std::string& program);

// The first line of the file without its line end (LF or CR LF); nothing when the file cannot
// be read.
std::optional<std::string> ReadFirstLine(const std::string& path);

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
