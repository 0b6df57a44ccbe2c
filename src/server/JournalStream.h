#pragma once

namespace parlavox {

// True when `fd` is the stream that systemd's journal reads: the service manager names the
// device and inode of the stream it gave the program in $JOURNAL_STREAM ("device:inode"), and
// `fd` still leads there (it was not redirected elsewhere since). `journalStream` is that
// variable's value and may be null.
bool IsJournalStream(const char* journalStream, int fd);

} // namespace parlavox
