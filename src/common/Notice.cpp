/*
 * Numbers sessions from one atomic counter; fetch_add returns the old value, hence the + 1.
 */
#include "common/Notice.h"

#include <atomic>

namespace parlavox {

uint64_t NextSessionGeneration()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace parlavox
