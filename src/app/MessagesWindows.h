#pragma once

#include <QObject>
#include <QPointer>

#include <cstddef>
#include <cstdint>
#include <map>

namespace parlavox {

class CChannelTree;
class CMainController;
class CMessagesDlg;
struct MessageReceived;

// The main window's open messages windows: at most one per other user of the session that runs,
// by user id. A window belongs to the session it was opened in: once that session ends (the
// user's disconnect, connection lost, kicked, server quit, closing) or another one runs, the
// window is inactive, can no longer send, and leaves the map (it stays open to be read); so it
// never sends to whoever holds the same id on a new server. A window that closes leaves the map
// at once and ConversationClosed clears the user's unread mark.
//
// Thread contract: the user-interface thread only.
class CMessagesWindows final : public QObject {
    Q_OBJECT
public:
    // The windows are children of `parent` (the main window). Nothing given is owned.
    CMessagesWindows(CMainController& controller, CChannelTree& tree, QWidget& parent);
    ~CMessagesWindows() override;

    // The Messages command on another user: brings the user's window to the front, or opens one
    // that shows the whole kept conversation; the user's unread mark goes.
    void Open(int32_t userId);
    // A received message (already in the session view): true when the sender's window showed
    // it.
    bool OfferMessage(const MessageReceived& message);
    // The user left the session: the window can no longer send.
    void UserLeft(int32_t userId);
    // Every window whose session is not the connected one becomes inactive and leaves the map.
    void CheckSessions();

    // The window of a user of the running session; null when none is open.
    CMessagesDlg* Find(int32_t userId) const;
    std::size_t GetCount() const { return m_windows.size(); }

signals:
    // A user's messages window was closed: the user's unread mark goes.
    void ConversationClosed(int32_t userId);

private:
    void Forget(int32_t userId, const QObject* window);
    void Detach(CMessagesDlg& window);
    // The session a window belongs to (0 when none runs).
    uint64_t CurrentGeneration() const;

    CMainController& m_controller;
    CChannelTree& m_tree;
    QWidget& m_parent;
    // The windows themselves are owned by the Qt parent; a closed one deletes itself.
    std::map<int32_t, QPointer<CMessagesDlg>> m_windows;
    std::map<const QObject*, uint64_t> m_generations; // the session of each window in m_windows
};

} // namespace parlavox
