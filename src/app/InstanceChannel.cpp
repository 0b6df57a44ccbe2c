#include "app/InstanceChannel.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include "gui/ProgramTitle.h"

namespace parlavox {

namespace {

// A sender that connects and says nothing is dropped after this long.
constexpr int kIdleConnectionMs = 2000;
constexpr char kTakenAnswer = 1;

} // namespace

CInstanceChannel::CInstanceChannel(QObject* parent) : QObject(parent) {}

CInstanceChannel::~CInstanceChannel()
{
    if (m_server != nullptr) {
        m_server->close(); // removes the socket file
    }
}

QString CInstanceChannel::ChannelPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    if (folder.isEmpty()) {
        return {};
    }
    QString name = QString::fromLatin1(kProgramTitle);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(folder).filePath(QStringLiteral("%1-%2").arg(name).arg(::getuid()));
}

bool CInstanceChannel::Listen(const QString& path, BlockHandler handler)
{
    if (path.isEmpty()) {
        return false;
    }
    m_handler = std::move(handler);
    if (m_server == nullptr) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, &CInstanceChannel::OnNewConnection);
    }
    // A live copy answers on the socket; its file must not be taken over (Qt's listen would
    // replace it). A file nobody answers on was left by a copy that is gone.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) {
        probe.disconnectFromServer();
        return false;
    }
    QLocalServer::removeServer(path);
    return m_server->listen(path);
}

bool CInstanceChannel::IsListening() const
{
    return m_server != nullptr && m_server->isListening();
}

void CInstanceChannel::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        socket->setReadBufferSize(static_cast<qint64>(kHandOverBlockSize));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kIdleConnectionMs, socket, [socket] { socket->abort(); });
        OnReadyRead(socket);
    }
}

void CInstanceChannel::OnReadyRead(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < static_cast<qint64>(kHandOverBlockSize)) {
        return;
    }
    const QByteArray bytes = socket->read(static_cast<qint64>(kHandOverBlockSize));
    HandOverBlock block{};
    std::copy(bytes.begin(), bytes.end(), block.begin());
    socket->write(&kTakenAnswer, 1);
    socket->flush();
    socket->disconnectFromServer();
    // One block per connection; whatever else the sender wrote is dropped with the socket.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    // Handled from the event loop, not inside the socket's signal: the handler may show a modal
    // box, whose loop deletes the socket once the sender hangs up.
    QMetaObject::invokeMethod(
        this,
        [this, block] {
            if (m_handler) {
                m_handler(block);
            }
        },
        Qt::QueuedConnection);
}

CInstanceChannel::SendResult CInstanceChannel::Send(const QString& path, const HandOverBlock& block, int timeoutMs)
{
    if (path.isEmpty()) {
        return SendResult::NoCopy;
    }
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return SendResult::NoCopy;
    }
    socket.write(reinterpret_cast<const char*>(block.data()), static_cast<qint64>(block.size()));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return SendResult::NoAnswer;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return SendResult::NoAnswer;
        }
    }
    char answer = 0;
    socket.read(&answer, 1);
    return answer == kTakenAnswer ? SendResult::Delivered : SendResult::NoAnswer;
}

} // namespace parlavox
