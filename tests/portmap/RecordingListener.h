#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "portmap/PortMapListener.h"

namespace parlavox::test {

// Keeps every report of a port mapper; the test thread waits for the one it expects.
class CRecordingListener final : public IPortMapListener {
public:
    // Called on the mapper's threads.
    void OnPortMapReport(const PortMapReport& report) override
    {
        std::lock_guard lock(m_lock);
        m_reports.push_back(report);
        m_changed.notify_all();
    }

    // The first report (from the start) in `state`, waiting a generous while for it.
    std::optional<PortMapReport> WaitFor(PortMapState state)
    {
        std::unique_lock lock(m_lock);
        std::optional<PortMapReport> found;
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const PortMapReport& report : m_reports) {
                if (report.state == state) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::vector<PortMapReport> Reports() const
    {
        std::lock_guard lock(m_lock);
        return m_reports;
    }

private:
    mutable std::mutex m_lock; // guards m_reports; taken on the mapper's threads and the test's
    std::condition_variable m_changed;
    std::vector<PortMapReport> m_reports;
};

} // namespace parlavox::test
