// How the main window meets the end of a session it did not end itself: it says what happened
// and when (the status bar, and the empty tree), and with `reconnect` on it tries the most
// recent latest host again, at once and then after a growing wait, until the session is back
// or the user gives up.

#include <QTime>

#include <algorithm>

#include "app/MainController.h"
#include "settings/SettingsFile.h"

namespace parlavox {

namespace {

std::string TimeOfDay()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

} // namespace

void CMainController::OnSessionEnded(SessionEnd how)
{
    // Only a session that was logged in is tried again, so a refused try never starts a fresh
    // round of retries at once; a try of the retries that fails waits its turn.
    const bool wasLoggedIn = m_loggedIn;
    const bool retrying = m_reconnect.IsTrying();
    EndSession(true);
    if (retrying) {
        OnReconnectTryFailed();
        return;
    }
    m_sessionEnd = (how == SessionEnd::Lost ? "Connection lost at " : "The server stopped at ") + TimeOfDay();
    if (wasLoggedIn && m_settings.Get(setting::kReconnect) && LatestHost()) {
        m_reconnect.Start();
        OnReconnectTimer(); // the first try at once
    } else {
        UpdateSessionStatus();
    }
    m_window.PlayEventSound(EventSound::ServerLost);
}

void CMainController::OnReconnectTimer()
{
    m_reconnectTimer.stop();
    const std::optional<uint32_t> remaining = m_reconnect.GetRemainingMs();
    if (remaining && *remaining == 0) {
        const std::optional<HostEntry> latest = LatestHost();
        m_reconnect.TryStarted();
        if (!latest || !StartConnection(*latest)) {
            // This machine could not start a connection (no host left, no sound, no thread):
            // waiting does not mend that.
            StopReconnecting();
            m_sessionEnd += ". Reconnecting failed";
        }
    } else if (remaining) {
        // Wake at the next whole second of the countdown, or when the try is due.
        const uint32_t toNextSecond = *remaining % 1000 != 0 ? *remaining % 1000 : 1000;
        m_reconnectTimer.start(static_cast<int>(std::min(*remaining, toNextSecond)));
    }
    UpdateSessionStatus();
    m_window.StateChanged();
}

void CMainController::OnReconnectTryFailed()
{
    m_reconnect.TryFailed();
    OnReconnectTimer();
}

void CMainController::StopReconnecting()
{
    m_reconnect.Stop();
    m_reconnectTimer.stop();
}

// A session of the retries that logs in ends them.
void CMainController::OnLoggedIn()
{
    m_loggedIn = true;
    if (m_reconnect.IsActive()) {
        StopReconnecting();
        m_sessionEnd = "Reconnected at " + TimeOfDay();
        UpdateSessionStatus();
    }
}

void CMainController::UpdateSessionStatus()
{
    std::vector<std::string> lines;
    if (!m_sessionEnd.empty()) {
        lines.push_back(m_sessionEnd);
    }
    if (m_reconnect.IsTrying()) {
        lines.emplace_back("Reconnecting\u2026");
    } else if (const std::optional<uint32_t> seconds = m_reconnect.GetRemainingSeconds()) {
        lines.push_back("Reconnecting in " + std::to_string(*seconds) + " s");
    }
    if (lines != m_sessionStatus) {
        m_sessionStatus = std::move(lines);
        m_window.ShowSessionStatus(m_sessionStatus);
    }
}

} // namespace parlavox
