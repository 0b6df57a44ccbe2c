/*
 * Starts the first key source that works, in the order GetKeySourceOrder gives for the session,
 * and falls back to the later ones when a portal fails after it had started. m_next remembers how
 * far down the order the search has come, so a fallback resumes there and does not begin again.
 * m_serial changes with each stop and each source made, which lets a queued failure from a
 * replaced source be recognised and dropped.
 */
#include "app/KeyWatch.h"

#include <cstdlib>
#include <cstring>

#include "app/FocusedWindowKeySource.h"
#include "app/PortalKeySource.h"
#include "hotkey/X11KeySource.h"

namespace parlavox {

CKeyWatch::Environment CKeyWatch::GetSessionEnvironment()
{
    Environment environment;
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    // Either sign is enough for a Wayland session, and a variable that is set but empty counts as
    // unset.
    environment.waylandSession = (sessionType != nullptr && std::strcmp(sessionType, "wayland") == 0) ||
                                 (wayland != nullptr && *wayland != '\0');
    environment.hasX11Display = display != nullptr && *display != '\0';
    return environment;
}

CKeyWatch::CKeyWatch(INoticeSink& sink, Environment environment, std::function<void(const QString&)> announce,
                     QObject* parent)
    : QObject(parent), m_sink(sink), m_environment(std::move(environment)), m_announce(std::move(announce))
{
}

CKeyWatch::~CKeyWatch() { Stop(); }

void CKeyWatch::Start(const HotKey& hotKey)
{
    Stop();
    m_hotKey = hotKey;
    m_order = GetKeySourceOrder(m_environment.waylandSession, m_environment.hasX11Display);
    m_next = 0;
    StartNext();
}

void CKeyWatch::Stop()
{
    // Changed before the source goes, so that a failure it has already queued no longer matches.
    ++m_serial;
    if (m_current)
        m_current->Stop();
    m_current.reset();
    m_order.clear();
    m_next = 0;
}

void CKeyWatch::StartNext()
{
    while (m_next < m_order.size()) {
        // Advanced before the attempt, so neither a failed start nor a later failure tries the
        // same source again.
        const KeySourceKind kind = m_order[m_next++];
        std::unique_ptr<IKeySource> source = Make(kind, ++m_serial);
        if (!source->Start(m_hotKey))
            continue;
        m_current = std::move(source);
        m_kind = kind;
        // Stop does not clear m_announced, so the text is given once in this object's life and not
        // at each Start.
        if (kind == KeySourceKind::FocusedWindow && !m_announced) {
            m_announced = true;
            if (m_announce)
                m_announce(QString::fromLatin1(kFocusOnlyText));
        }
        return;
    }
}

std::unique_ptr<IKeySource> CKeyWatch::Make(KeySourceKind kind, unsigned serial)
{
    switch (kind) {
    case KeySourceKind::X11RawKeys:
        return std::make_unique<CX11KeySource>(m_sink, m_environment.x11Display.toStdString());
    case KeySourceKind::Portal: {
        auto portal = std::make_unique<CPortalKeySource>(m_sink, m_environment.bus);
        // A portal that fails after starting hands over to the next source. Queued: the
        // portal is still inside its own call when it says so.
        connect(portal.get(), &CPortalKeySource::Failed, this,
                [this, serial](const QString&) {
                    // A portal made with serial 2 and then stopped finds m_serial at 3 when its
                    // queued failure arrives, so the source started after it is left alone.
                    if (serial != m_serial || !m_current)
                        return; // a source that has been replaced since
                    m_current.reset();
                    StartNext();
                },
                Qt::QueuedConnection);
        return portal;
    }
    case KeySourceKind::FocusedWindow:
        break;
    }
    return std::make_unique<CFocusedWindowKeySource>(m_sink);
}

} // namespace parlavox
