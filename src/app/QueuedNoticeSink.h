#pragma once

#include <QObject>

#include <functional>

#include "common/Notice.h"

namespace parlavox {

// Hands every notice to the user-interface thread, in the order posted: PostNotice queues the
// notice to the thread this object was made on, where `deliver` runs. Notices still queued when
// the object is destroyed are dropped.
//
// Thread contract: PostNotice from any thread, never blocks; `deliver` runs on the thread that
// made the object.
class CQueuedNoticeSink final : public INoticeSink {
public:
    explicit CQueuedNoticeSink(std::function<void(const Notice&)> deliver) : m_deliver(std::move(deliver)) {}

    void PostNotice(Notice notice) override
    {
        QMetaObject::invokeMethod(
            &m_context, [this, notice = std::move(notice)] { m_deliver(notice); }, Qt::QueuedConnection);
    }

private:
    QObject m_context; // lives on the user-interface thread; its destruction drops what is queued
    std::function<void(const Notice&)> m_deliver;
};

} // namespace parlavox
