#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "common/Notice.h"
#include "hotkey/KeySource.h"

namespace parlavox {

class CPortalKeySource;

// Where the push-to-talk key events come from, chosen when watching starts: X11's raw key
// events on an X session, the desktop portal's global shortcut on Wayland, and where neither
// serves, the program's own key events while it has the focus, which is said once (the first
// time it comes to that) through `announce`, for the status bar.
//
// Thread contract: the user-interface thread. Every source posts HotKeyEvent to the sink.
class CKeyWatch final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        bool waylandSession = false;
        bool hasX11Display = false;
        QString x11Display; // empty: $DISPLAY
        QDBusConnection bus = QDBusConnection::sessionBus();
    };
    // The session this program runs in (XDG_SESSION_TYPE, WAYLAND_DISPLAY, DISPLAY).
    static Environment GetSessionEnvironment();

    static constexpr const char* kFocusOnlyText =
        "Push-to-talk works only while this window has the focus: the desktop offers no global shortcuts";

    CKeyWatch(INoticeSink& sink, Environment environment, std::function<void(const QString&)> announce,
              QObject* parent = nullptr);
    ~CKeyWatch() override;

    void Start(const HotKey& hotKey);
    void Stop();

    // The source in use (or being set up), for tests and the status bar.
    bool IsWatching() const { return m_current != nullptr; }
    bool IsSystemWide() const { return m_current != nullptr && m_current->IsSystemWide(); }
    KeySourceKind GetKind() const { return m_kind; }

private:
    // Tries the sources from m_next on until one starts.
    void StartNext();
    // `serial` tells this source's late failure from that of one it has been replaced by.
    std::unique_ptr<IKeySource> Make(KeySourceKind kind, unsigned serial);

    INoticeSink& m_sink; // the window's; outlives the watch
    Environment m_environment;
    std::function<void(const QString&)> m_announce;
    bool m_announced = false;
    HotKey m_hotKey;
    std::vector<KeySourceKind> m_order;
    size_t m_next = 0;
    std::unique_ptr<IKeySource> m_current;
    unsigned m_serial = 0; // counts the sources made and the stops, to drop a late failure
    KeySourceKind m_kind = KeySourceKind::FocusedWindow;
};

} // namespace parlavox
