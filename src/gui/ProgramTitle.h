#pragma once

namespace parlavox {

// The main window's title. A later start of the program finds the running copy by it (the
// single-instance channel is named after it), and messages name the program with it.
inline constexpr const char* kProgramTitle = "Parlavox v. 2.1";

} // namespace parlavox
