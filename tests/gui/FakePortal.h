/*
 * Stands on a bus as a virtual object, so a client's calls arrive as raw messages in handleMessage
 * instead of through declared slots. Each call it knows is noted in the public fields, which the
 * test reads, and the portal calls are then answered through Answer. CreateSession stores the
 * session path that Send falls back on, so a signal sent without a path needs that call first.
 * Register has to succeed before a client can reach any of this.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QVariantMap>

namespace parlavox::test {

// A stand-in for the desktop portal's GlobalShortcuts on a private session bus: it opens a
// session, binds the shortcuts it is given (answering `bindResponse`: 0 accepted, 1 cancelled,
// 2 failed), and sends Activated and Deactivated when the test says so.
// Thread contract: the test's thread; the bus delivers its calls there.
class CFakePortal final : public QDBusVirtualObject {
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";

    struct Shortcut {
        QString id;
        QVariantMap properties;
    };

    explicit CFakePortal(QDBusConnection bus) : m_bus(std::move(bus)) {}
    // False if the name is already owned, in which case the object is not registered at all.
    // SubPath is needed because sessions live below kPath: without it a Close sent to a session's
    // own path would not arrive.
    bool Register()
    {
        return m_bus.registerService(QString::fromLatin1(kService)) &&
               m_bus.registerVirtualObject(QString::fromLatin1(kPath), this, QDBusConnection::SubPath);
    }

    // Read while BindShortcuts is handled, so a test sets it before the client binds.
    uint bindResponse = 0;
    QString session;
    // Grows with each bind call and is filled even when bindResponse refuses the binding.
    QList<Shortcut> bound;
    QStringList closedSessions;
    int createCalls = 0;

    void Send(const char* signal, const QString& shortcutId, const QString& sessionPath = {})
    {
        QDBusMessage message =
            QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QString::fromLatin1(signal));
        // The argument types make the signature osta{sv}; a plain QString for the session would go
        // out as s and not match.
        message << QVariant::fromValue(QDBusObjectPath(sessionPath.isEmpty() ? session : sessionPath)) << shortcutId
                << qulonglong(1000) << QVariantMap();
        m_bus.send(message);
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        // Returning false makes Qt answer the caller with an error; true means the reply is taken
        // care of here.
        if (message.path() != QLatin1String(kPath)) {
            if (member == QLatin1String("Close")) {
                closedSessions << message.path();
                connection.send(message.createReply());
                return true;
            }
            return false;
        }
        if (message.interface() != QLatin1String(kInterface))
            return false;
        if (member == QLatin1String("CreateSession")) {
            ++createCalls;
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            // Caller :1.42 with token t1 gets /org/freedesktop/portal/desktop/session/1_42/t1. A
            // second CreateSession replaces the stored path.
            session = QStringLiteral("%1/session/%2/%3")
                          .arg(QLatin1String(kPath), Sender(message),
                               options.value(QStringLiteral("session_handle_token")).toString());
            Answer(message, connection, options, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            // Const picks the reading overloads of beginArray and beginStructure. Each element is
            // a structure of id and property map, unpacked by hand in that order.
            const QDBusArgument shortcuts = message.arguments().value(1).value<QDBusArgument>();
            shortcuts.beginArray();
            while (!shortcuts.atEnd()) {
                Shortcut shortcut;
                shortcuts.beginStructure();
                shortcuts >> shortcut.id >> shortcut.properties;
                shortcuts.endStructure();
                bound << shortcut;
            }
            shortcuts.endArray();
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(3));
            Answer(message, connection, options, bindResponse, {});
            return true;
        }
        return false;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    static QString Sender(const QDBusMessage& message)
    {
        // Turns :1.42 into 1_42, since an object path element may hold neither colon nor dot.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }
    // Replies with the request's path, then sends the request's Response.
    static void Answer(const QDBusMessage& message, const QDBusConnection& connection, const QVariantMap& options,
                       uint response, const QVariantMap& results)
    {
        // Built from the caller's own name and token, so the client can work out the path and
        // listen there before it calls.
        const QString request = QStringLiteral("%1/request/%2/%3")
                                    .arg(QLatin1String(kPath), Sender(message),
                                         options.value(QStringLiteral("handle_token")).toString());
        // The reply goes out before the Response, on the same connection, so the client sees them
        // in that order.
        connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        connection.send(signal);
    }

    QDBusConnection m_bus;
};

} // namespace parlavox::test
