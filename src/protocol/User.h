#pragma once

#include <cstdint>

#include "protocol/UserRecord.h"

namespace parlavox {

class CChannel;

// A user of a CChannel tree: the shared record and the channel it is in.
class CUser : public CUserRecord {
public:
    explicit CUser(int32_t id) : CUserRecord(id) {}
    virtual ~CUser() = default;
    CUser(const CUser&) = delete;
    CUser& operator=(const CUser&) = delete;

    void SetChannel(CChannel* channel) { m_channel = channel; }
    CChannel* GetChannel() const { return m_channel; }

private:
    CChannel* m_channel = nullptr; // not owned
};

} // namespace parlavox
