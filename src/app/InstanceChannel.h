#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>

#include "app/HandOverBlock.h"

class QLocalServer;
class QLocalSocket;

namespace parlavox {

// The channel between a running copy of the program and a later start: a local socket in the
// user's runtime folder ($XDG_RUNTIME_DIR), named after the window title and the user id and
// open to this user only. The running copy listens; a later start with a host file connects,
// sends the 264-byte hand-over block and waits for a one-byte answer.
//
// Thread contract: the user-interface thread only.
class CInstanceChannel final : public QObject {
    Q_OBJECT
public:
    enum class SendResult {
        Delivered, // the running copy took the block
        NoCopy,    // nobody listens: this start runs as the program
        NoAnswer,  // someone listens but did not answer within the time: start normally
    };

    // A block that arrived (exactly 264 bytes; what it says is the receiver's business).
    using BlockHandler = std::function<void(const HandOverBlock& block)>;

    explicit CInstanceChannel(QObject* parent = nullptr);
    ~CInstanceChannel() override;

    // "<runtime folder>/Parlavox v. 2.1-<uid>" (the title's characters that do not belong in a
    // file name replaced); empty when there is no runtime folder.
    static QString ChannelPath();

    // Starts listening. A socket left behind by a copy that is gone (nobody answers on it) is
    // removed first. False when the channel cannot be opened (another live copy owns it, or
    // the folder cannot be written); the program then runs without it.
    bool Listen(const QString& path, BlockHandler handler);
    bool IsListening() const;

    // Sends the block to the copy listening at `path` and waits up to `timeoutMs` for it to be
    // taken.
    static SendResult Send(const QString& path, const HandOverBlock& block, int timeoutMs = 1000);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QLocalServer* m_server = nullptr; // owned by this object (Qt parent)
    BlockHandler m_handler;
};

} // namespace parlavox
