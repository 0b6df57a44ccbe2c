#pragma once

#include <cstddef>
#include <optional>

namespace parlavox {

// A stretch of the looping record buffer: `count` samples from `start`, then `wrapCount`
// samples from the buffer's start (the part behind the buffer's end). Neither part runs past
// the end of the buffer.
struct RecordRange {
    std::size_t start = 0;
    std::size_t count = 0;
    std::size_t wrapCount = 0;

    std::size_t Total() const { return count + wrapCount; }
};

// The recorder's read cursor in the looping record buffer of `length` samples, cut into blocks
// of `blockSize` samples. The recording's write position p runs ahead of the cursor c and wraps
// at the buffer's end; p < c means it has wrapped since c.
class CRecordCursor {
public:
    CRecordCursor(std::size_t length, std::size_t blockSize) : m_length(length), m_blockSize(blockSize) {}

    std::size_t GetCursor() const { return m_cursor; }
    std::size_t GetLength() const { return m_length; }
    std::size_t GetBlockSize() const { return m_blockSize; }
    void Reset() { m_cursor = 0; }

    // The next whole block before write position p, or nothing while a whole block is not
    // there yet: without a wrap once c + B <= p, across the wrap once p + (L - c) >= B. A block
    // is taken as soon as its last sample is written, so no block waits a poll period longer.
    std::optional<RecordRange> NextBlock(std::size_t writePosition) const;
    // Everything between the cursor and write position p (less than a block once NextBlock
    // has nothing more): what the final flush copies.
    RecordRange Remaining(std::size_t writePosition) const;
    // Moves the cursor behind a range returned by NextBlock or Remaining.
    void Advance(const RecordRange& range);

private:
    std::size_t m_length;
    std::size_t m_blockSize;
    std::size_t m_cursor = 0;
};

} // namespace parlavox
