#pragma once

#include <cstdint>
#include <vector>

namespace parlavox {

// Takes the recorded blocks that the recorder passes on (the encoder thread, in the program).
// Each block is one packet's worth of 16-bit mono samples; the receiver owns it from then on.
// Thread contract: QueueBlock is called on the recorder's poll thread; it must not block for long.
class IRecordedBlockSink {
public:
    virtual ~IRecordedBlockSink() = default;
    virtual void QueueBlock(std::vector<int16_t> block) = 0;
};

} // namespace parlavox
