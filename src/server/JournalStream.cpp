/*
 * Parses two decimal numbers around a colon and compares them with what fstat reports for the
 * descriptor; malformed text or a failed call gives false.
 */
#include "server/JournalStream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <cstring>

namespace parlavox {

bool IsJournalStream(const char* journalStream, int fd)
{
    if (journalStream == nullptr)
        return false;
    const char* end = journalStream + std::strlen(journalStream);
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    const auto [colon, deviceFailure] = std::from_chars(journalStream, end, device);
    if (deviceFailure != std::errc() || colon == end || *colon != ':')
        return false;
    // The inode must run to the end of the string: "8:123" parses, "8:123x" and "8:" do not.
    const auto [stop, inodeFailure] = std::from_chars(colon + 1, end, inode);
    if (inodeFailure != std::errc() || stop != end)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return false;
    return static_cast<std::uintmax_t>(status.st_dev) == device &&
           static_cast<std::uintmax_t>(status.st_ino) == inode;
}

} // namespace parlavox
