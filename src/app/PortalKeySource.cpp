/*
 * Gets push-to-talk presses from the desktop's global shortcuts portal over D-Bus and posts them
 * to the notice sink as hot key events. Start opens a portal session, OnSessionCreated connects
 * the shortcut signals and binds the shortcut, and OnShortcutsBound emits Bound. Both portal
 * requests are answered twice: a method reply, handled by WatchReply, and a Response signal with
 * the outcome. Failures along the way go through Fail, which stops everything and emits Failed.
 * m_attempt marks which Start a reply belongs to, so late replies are dropped.
 */
#include "app/PortalKeySource.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "hotkey/ShortcutTrigger.h"

namespace parlavox {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// One shortcut as BindShortcuts takes it: (sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The fields must be written in the order of the D-Bus signature, the id and then the property
// map, inside one structure. The reading operator below mirrors it; registering the type with Qt
// D-Bus needs both.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

} // namespace parlavox

// The macro specializes a Qt template and so has to stand at global scope, which is why the
// namespace is closed and opened again around it.
Q_DECLARE_METATYPE(parlavox::PortalShortcut)

namespace parlavox {

CPortalKeySource::CPortalKeySource(INoticeSink& sink, const QDBusConnection& bus, QObject* parent)
    : QObject(parent), m_sink(sink), m_bus(bus)
{
    // Qt D-Bus can only marshal registered types. BindShortcuts sends a list of shortcuts, so the
    // list type is registered as well as its element.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

CPortalKeySource::~CPortalKeySource() { Stop(); }

// True means only that an attempt was begun; the outcome comes through Bound or Failed. Failed may
// even be emitted before this returns, when CreateSession cannot listen for the answer.
bool CPortalKeySource::Start(const HotKey& hotKey)
{
    Stop();
    if (!m_bus.isConnected())
        return false;
    m_hotKey = hotKey;
    m_started = true;
    ++m_attempt;
    CreateSession();
    return true;
}

void CPortalKeySource::Stop()
{
    // Makes repeated calls harmless: Start, Fail and the destructor call this whatever the state.
    if (!m_started)
        return;
    // Replies still on their way carry the old number, and WatchReply ignores them.
    ++m_attempt;
    StopListening();
    if (m_listeningForShortcuts) {
        m_bus.disconnect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                         SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.disconnect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                         SLOT(OnDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_listeningForShortcuts = false;
    }
    if (!m_sessionPath.isEmpty()) {
        // The portal drops the binding with the session; no answer is awaited.
        m_bus.asyncCall(QDBusMessage::createMethodCall(kPortalService, m_sessionPath, kSessionInterface,
                                                       QStringLiteral("Close")));
        m_sessionPath.clear();
    }
    m_started = false;
    m_bound = false;
    m_active = false;
}

// Works out the request's object path before the call is made, by the portal's rule of sender name
// plus token. In attempt 3, with m_tokens at 4, the token is "parlavox3_5" and the path ends in
// "/request/1_42/parlavox3_5". The caller must send the same token as handle_token, or the answer
// comes on another path.
QString CPortalKeySource::NextRequestPath(QString& token)
{
    token = QStringLiteral("parlavox%1_%2").arg(m_attempt).arg(++m_tokens);
    QString sender = m_bus.baseService().mid(1); // ":1.42" -> "1_42"
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

bool CPortalKeySource::ListenForResponse(const QString& path, const char* slot)
{
    // One request is listened to at a time. This clears m_responseSlot, but `slot` is a copy of
    // the pointer, so WatchReply can pass the member itself.
    StopListening();
    m_requestPath = path;
    m_responseSlot = slot;
    return m_bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this, slot);
}

void CPortalKeySource::StopListening()
{
    if (m_requestPath.isEmpty())
        return;
    // Qt removes the connection only if path and slot match those it was made with, hence the two
    // stored members.
    m_bus.disconnect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     m_responseSlot);
    m_requestPath.clear();
    m_responseSlot = nullptr;
}

void CPortalKeySource::CreateSession()
{
    QString token;
    const QString requestPath = NextRequestPath(token);
    // Listen before asking, so that a quick answer is not missed.
    if (!ListenForResponse(requestPath, SLOT(OnSessionCreated(uint, QVariantMap)))) {
        Fail(QStringLiteral("the desktop portal cannot be reached"));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("CreateSession"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("session_handle_token"), QStringLiteral("parlavox%1").arg(m_attempt));
    call << options;
    // The reply watched here brings only the request's path or an error; the session itself
    // arrives in OnSessionCreated.
    WatchReply(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), m_attempt);
}

void CPortalKeySource::WatchReply(QDBusPendingCallWatcher* watcher, unsigned attempt)
{
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, attempt](QDBusPendingCallWatcher* finished) {
        // The watcher is the sender of the signal being handled, so it is deleted later and not at
        // once.
        finished->deleteLater();
        if (attempt != m_attempt)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *finished;
        if (reply.isError()) {
            Fail(QStringLiteral("the desktop offers no global shortcuts (%1)").arg(reply.error().name()));
            return;
        }
        // An older portal may answer on another request path than the one it was asked for.
        const QString path = reply.value().path();
        // An empty m_requestPath means that no answer is awaited, so no listening is started.
        if (path != m_requestPath && !m_requestPath.isEmpty())
            ListenForResponse(path, m_responseSlot);
    });
}

void CPortalKeySource::OnSessionCreated(uint response, const QVariantMap& results)
{
    // A request has a single Response, so its connection is dropped whatever the outcome.
    StopListening();
    if (response != 0) {
        Fail(QStringLiteral("the desktop portal did not open a shortcut session"));
        return;
    }
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // The handle is accepted as an object path or as a string. A missing one becomes an empty
    // string and fails the test below.
    m_sessionPath = handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()
                        ? handle.value<QDBusObjectPath>().path()
                        : handle.toString();
    if (m_sessionPath.isEmpty()) {
        Fail(QStringLiteral("the desktop portal did not open a shortcut session"));
        return;
    }
    m_listeningForShortcuts =
        m_bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        m_bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Deactivated"), this,
                      SLOT(OnDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    // m_sessionPath is already set, so Fail also closes the portal session through Stop.
    if (!m_listeningForShortcuts) {
        Fail(QStringLiteral("the desktop portal cannot be reached"));
        return;
    }
    BindShortcut();
}

void CPortalKeySource::BindShortcut()
{
    QString token;
    const QString requestPath = NextRequestPath(token);
    if (!ListenForResponse(requestPath, SLOT(OnShortcutsBound(uint, QVariantMap)))) {
        Fail(QStringLiteral("the desktop portal cannot be reached"));
        return;
    }
    PortalShortcut shortcut;
    shortcut.id = QString::fromLatin1(kShortcutId);
    shortcut.properties.insert(QStringLiteral("description"), QString::fromLatin1(kShortcutDescription));
    const std::string trigger = GetShortcutTrigger(m_hotKey);
    // A hot key without a trigger text is bound with no preferred_trigger at all.
    if (!trigger.empty())
        shortcut.properties.insert(QStringLiteral("preferred_trigger"), QString::fromStdString(trigger));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);

    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("BindShortcuts"));
    // The order is fixed by the portal: session, shortcuts, parent window, options. The session is
    // wrapped as an object path because a plain string would have another D-Bus type.
    call << QVariant::fromValue(QDBusObjectPath(m_sessionPath))
         << QVariant::fromValue(QList<PortalShortcut>{shortcut}) << QString() << options;
    WatchReply(new QDBusPendingCallWatcher(m_bus.asyncCall(call), this), m_attempt);
}

void CPortalKeySource::OnShortcutsBound(uint response, const QVariantMap&)
{
    StopListening();
    if (response != 0) {
        Fail(QStringLiteral("the push-to-talk shortcut was not accepted by the desktop"));
        return;
    }
    // Until this is set, OnActivated ignores the signals connected in OnSessionCreated.
    m_bound = true;
    emit Bound();
}

void CPortalKeySource::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // The session and id tests leave out signals meant for other shortcuts. A second Activated
    // without a Deactivated between them posts nothing, so a press is not doubled.
    if (!m_bound || m_active || session.path() != m_sessionPath || id != QLatin1String(kShortcutId))
        return;
    m_active = true;
    // The events are those of the hot key given to Start, whatever keys the desktop has bound to
    // the shortcut.
    Post(GetCombinationPress(m_hotKey));
}

void CPortalKeySource::OnDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                     const QVariantMap&)
{
    // m_active is set only after a posted press, so a release is not posted without one, and
    // m_bound needs no test of its own.
    if (!m_active || session.path() != m_sessionPath || id != QLatin1String(kShortcutId))
        return;
    m_active = false;
    Post(GetCombinationRelease(m_hotKey));
}

void CPortalKeySource::Post(const std::vector<HotKeyEvent>& events)
{
    for (const HotKeyEvent& event : events)
        m_sink.PostNotice(Notice(event));
}

void CPortalKeySource::Fail(const QString& why)
{
    // Stopping comes first, so that a slot of Failed may call Start again without its new attempt
    // being torn down here.
    Stop();
    emit Failed(why);
}

} // namespace parlavox
