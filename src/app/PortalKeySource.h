#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include "common/Notice.h"
#include "hotkey/KeySource.h"

class QDBusObjectPath;
class QDBusPendingCallWatcher;

namespace parlavox {

// Push-to-talk through the desktop portal's GlobalShortcuts (Wayland desktops): one shortcut
// "Push to talk" is bound with the combination as its preferred trigger, and the portal's
// Activated and Deactivated become the key events of the whole combination going down and up.
// The desktop may let the user choose another trigger; what counts is the shortcut.
//
// Setting up is asynchronous: Start only checks for a session bus; Bound or Failed follows.
//
// Thread contract: the user-interface thread (the bus delivers replies and signals there);
// events are posted to the sink from there.
class CPortalKeySource final : public QObject, public IKeySource {
    Q_OBJECT
public:
    static constexpr const char* kShortcutId = "push-to-talk";
    static constexpr const char* kShortcutDescription = "Push to talk";

    // `bus`: the session bus the portal is on (tests give a private one).
    explicit CPortalKeySource(INoticeSink& sink, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                              QObject* parent = nullptr);
    ~CPortalKeySource() override;

    bool Start(const HotKey& hotKey) override;
    void Stop() override;
    bool IsSystemWide() const override { return true; }
    bool IsBound() const { return m_bound; }

signals:
    // The shortcut is bound: the keyboard is watched from now on.
    void Bound();
    // The portal is missing, failed or refused; nothing is watched. `why` is for the user.
    void Failed(const QString& why);

private slots:
    void OnSessionCreated(uint response, const QVariantMap& results);
    void OnShortcutsBound(uint response, const QVariantMap& results);
    void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void OnDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);

private:
    QString NextRequestPath(QString& token);
    // Waits for the Response of the request at `path`, delivered to `slot`.
    bool ListenForResponse(const QString& path, const char* slot);
    void StopListening();
    void CreateSession();
    void BindShortcut();
    // Checks a method's immediate reply: on an error the whole attempt fails.
    void WatchReply(QDBusPendingCallWatcher* watcher, unsigned attempt);
    void Fail(const QString& why);
    void Post(const std::vector<HotKeyEvent>& events);

    INoticeSink& m_sink; // the window's; outlives the source
    QDBusConnection m_bus;
    HotKey m_hotKey;
    unsigned m_attempt = 0; // replies of an earlier Start are dropped
    unsigned m_tokens = 0;
    bool m_started = false;
    bool m_bound = false;
    bool m_active = false; // the shortcut is held
    QString m_requestPath; // the request whose Response is awaited
    const char* m_responseSlot = nullptr;
    QString m_sessionPath;
    bool m_listeningForShortcuts = false;
};

} // namespace parlavox
