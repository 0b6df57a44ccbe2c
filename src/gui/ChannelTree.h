#pragma once

#include <QIcon>
#include <QTimer>
#include <QTreeWidget>

#include <array>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "client/PathWatch.h"
#include "gui/Pictures.h"

namespace parlavox {

class CSessionView;
struct UserValue;

// What the main window's controller asks of the tree. Thread contract: user-interface thread.
class ITreeView {
public:
    virtual ~ITreeView() = default;
    // Shows this session from now on (null: none; the next Rebuild empties the tree).
    virtual void Bind(const CSessionView* view) = 0;
    // Builds every item again from the session view.
    virtual void Rebuild() = 0;
    // The view's record of this user (or of myself) changed: it was added, updated, moved or
    // removed. Only the user's item follows.
    virtual void UpdateUser(int userId) = 0;
    // The server's channels (or my channel) changed: the tree is built again once the notices
    // of this turn of the event loop are through, keeping what the user sees.
    virtual void ScheduleRebuild() = 0;
    // The top item takes the server's name.
    virtual void UpdateServerName() = 0;
    virtual void SetUserTalking(int userId, bool talking) = 0;
    virtual void SetUserUnread(int userId, bool unread) = 0;
};

// The tree of the server's channels and users: the server at the top, the channels as folders,
// the users of each channel in it. It shows the window's session view (read on this thread
// only, so a rebuild never races with the client) and keeps no records: each item carries the
// user's id or the channel's path, and every answer is looked up in the view again.
//
// Under every channel: its users by ascending id, then myself when I am in it, then its
// sub-channels in the server's order. After a Rebuild the channels on my path are open and
// everything else is closed; nothing is selected or bold, and a user shows talking only while
// the view says so (so a user who goes on talking is not shown silent by a rebuild). Typed
// letters do not search.
//
// The tree follows the session item by item: a user who comes, changes or goes touches only
// that user's item (UpdateUser), found through an index by id, so a busy server costs the same
// per notice as a quiet one. Only a change of the channels builds the whole tree again
// (ScheduleRebuild), once per turn of the event loop however many changes came; that rebuild
// keeps the selection, the open folders, the scroll position and the talking and unread marks,
// and opens the path to my channel when I moved. A user I do not hear (the view's
// IsMutedForMe) carries the muted mark on its picture.
//
// Where the server shows everyone, the users of the other channels are in their channels too,
// drawn dimmed: only those of my channel are heard and hear me. A closed folder with users
// inside (in it or below it) says how many: "Music (3)".
//
// Thread contract: the user-interface thread only.
class CChannelTree final : public QTreeWidget, public ITreeView {
    Q_OBJECT
public:
    enum ItemRole : int {
        ImageRole = Qt::UserRole,      // int: the picture (TreeImage), which is the item's kind
        UserIdRole = Qt::UserRole + 1, // int: a user item's id
        PathRole = Qt::UserRole + 2,   // QString: a channel item's path (local 8-bit bytes)
        StatusRole = Qt::UserRole + 3, // int: a user item's status mode
        MutedRole = Qt::UserRole + 4,  // bool: a user item's muted mark
        LockedRole = Qt::UserRole + 5, // bool: a user item's encrypted mark
        // bool: a user item's user is of my channel (I hear it and it hears me); the users of
        // other channels, shown when the server shows everyone, are drawn dimmed
        HeardRole = Qt::UserRole + 6,
        LossRole = Qt::UserRole + 7, // bool: a user item's loss mark
    };
    // How the voice of a user of my channel reaches me; nothing for anybody else.
    using PathSource = std::function<std::optional<PathFigures>(int userId)>;

    explicit CChannelTree(QWidget* parent = nullptr);

    // The menus of a right click or a context-menu key: `users` when a user is selected, else
    // `channels` (owned by the window).
    void SetContextMenus(QMenu* users, QMenu* channels);

    void Bind(const CSessionView* view) override;
    void Rebuild() override;
    void UpdateUser(int userId) override;
    void ScheduleRebuild() override;
    bool IsRebuildScheduled() const { return m_rebuildTimer.isActive(); }
    // The muted marks follow the view again (after Mute or Mute all).
    void UpdateMutedMarks();
    // Where the users' path figures come from (null: nowhere). Each second (and now) every
    // user's tooltip says his path and loss in one line, and a user whose loss passes
    // kLossMarkPercent carries the loss mark.
    void SetPathSource(PathSource source);
    void UpdatePathMarks();
    static bool IsLossMarked(const QTreeWidgetItem* item);
    void UpdateServerName() override;
    void SetUserTalking(int userId, bool talking) override;
    void SetUserUnread(int userId, bool unread) override;
    // With `keep` the unread marks survive a rebuild (until cleared, or the next Bind), so a
    // user joining or changing status does not hide that someone wrote; without it a rebuild
    // makes every item plain.
    void SetKeepUnreadMarks(bool keep) { m_keepUnread = keep; }
    // The text shown in the middle of the tree while it has no items (empty: none).
    void SetEmptyHint(const QString& hint);
    const QString& GetEmptyHint() const { return m_emptyHint; }

    // The id of the selected user, or the path of the selected channel.
    std::optional<int> GetSelectedUser() const;
    std::optional<std::string> GetSelectedChannel() const;
    // The item of a user, found breadth first; null when it is not in the tree.
    QTreeWidgetItem* FindUserItem(int userId) const;
    // The item of a channel path; null when it is not in the tree.
    QTreeWidgetItem* FindChannelItem(const std::string& path) const;
    static int ImageOf(const QTreeWidgetItem* item);
    // Whether the user's item carries the muted mark.
    static bool IsMutedMarked(const QTreeWidgetItem* item);
    // Whether the user's item carries the encrypted mark (a padlock).
    static bool IsLockMarked(const QTreeWidgetItem* item);

    // Where the context menu opens for the keyboard: just inside the selected item's label.
    QPoint KeyboardMenuPosition() const;
    // The menu a context request would open now.
    QMenu* ContextMenuForSelection() const;

signals:
    // A double click on a user item (the window opens the messages).
    void UserDoubleClicked(int userId);
    // The selection changed (the window refreshes its command states).
    void SelectionChanged();

protected:
    void keyboardSearch(const QString& search) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a rebuild keeps of the tree it replaces.
    struct Kept {
        std::optional<int> selectedUser;
        std::optional<std::string> selectedChannel;
        std::set<std::string> openChannels;
        int scroll = 0;
    };

    // Builds every item from the view; with `kept` the user's view of the old tree stays.
    void Build(const Kept* kept);
    Kept Keep() const;
    QTreeWidgetItem* MakeUserItem(int id);
    QTreeWidgetItem* MakeChannelItem(const std::string& name, const std::string& path, int image);
    // The name a channel item shows: the server's for the top, the last part of the path else.
    QString ChannelName(const QTreeWidgetItem* item) const;
    // Nickname, status, talking and muted mark of the user's item from the view's record.
    void StyleUser(QTreeWidgetItem* item, const UserValue& user);
    // The channel's name, and while it is closed the users within it ("Music (3)").
    void LabelChannel(QTreeWidgetItem* item);
    // The same for the channel and every channel above it.
    void LabelChannelPath(QTreeWidgetItem* item);
    // Where the user's item goes among the children of its channel's item.
    int UserPosition(const QTreeWidgetItem* channel, int userId) const;
    void RemoveUserItem(int userId);
    void SetImage(QTreeWidgetItem* item, int image);
    const QIcon& IconOf(int image, bool muted, bool locked, bool lossy);
    // The user's path figures from the source (nothing without one).
    std::optional<PathFigures> PathOf(int userId) const;
    // The user item's tooltip, one line: his path and loss, and whether he is encrypted.
    void UpdateToolTip(QTreeWidgetItem* item, const std::optional<PathFigures>& figures);
    void UpdateToolTip(QTreeWidgetItem* item, int userId);
    static void MarkUnread(QTreeWidgetItem* item, bool unread);
    void OnExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded);
    bool IsShownTalking(int userId) const;

    const CSessionView* m_view = nullptr; // not owned: the window's, outlives the binding
    QMenu* m_usersMenu = nullptr;         // not owned
    QMenu* m_channelsMenu = nullptr;      // not owned
    bool m_rebuilding = false;
    bool m_keepUnread = false;
    std::set<int> m_unread;  // users marked unread in the bound session
    std::set<int> m_talking; // users marked talking by SetUserTalking since the last Rebuild
    // The items of the tree, by user id and by channel path (owned by the tree).
    std::unordered_map<int, QTreeWidgetItem*> m_userItems;
    std::unordered_map<std::string, QTreeWidgetItem*> m_channelItems;
    std::string m_shownMyChannel; // my channel's path when the tree was built last
    QTimer m_rebuildTimer;        // single shot, 0 ms: the scheduled rebuild
    // Each picture with each set of its muted, encrypted and loss marks, drawn once.
    std::array<QIcon, 8 * kTreeImageCount> m_icons;
    PathSource m_pathSource;
    QTimer m_pathTimer; // each second while a source is set
    QString m_emptyHint;
};

} // namespace parlavox
