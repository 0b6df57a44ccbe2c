#pragma once

#include <QTreeWidget>

#include <optional>
#include <set>
#include <string>

namespace parlavox {

class CSessionView;

// What the main window's controller asks of the tree. Thread contract: user-interface thread.
class ITreeView {
public:
    virtual ~ITreeView() = default;
    // Shows this session from now on (null: none; the next Rebuild empties the tree).
    virtual void Bind(const CSessionView* view) = 0;
    // Builds every item again from the session view.
    virtual void Rebuild() = 0;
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
// sub-channels in the server's order. After a rebuild the channels on my path are open and
// everything else is closed; nothing is selected or bold, and a user shows talking only while
// the view says so (so a user who goes on talking is not shown silent by a rebuild). Typed
// letters do not search.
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
    };

    explicit CChannelTree(QWidget* parent = nullptr);

    // The menus of a right click or a context-menu key: `users` when a user is selected, else
    // `channels` (owned by the window).
    void SetContextMenus(QMenu* users, QMenu* channels);

    void Bind(const CSessionView* view) override;
    void Rebuild() override;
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
    QTreeWidgetItem* AddUserItem(QTreeWidgetItem* parent, int id, const std::string& nickname, int statusMode);
    QTreeWidgetItem* AddChannelItem(QTreeWidgetItem* parent, const std::string& name, const std::string& path,
                                    int image);
    void SetImage(QTreeWidgetItem* item, int image);
    static void MarkUnread(QTreeWidgetItem* item, bool unread);
    void OnExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded);

    const CSessionView* m_view = nullptr; // not owned: the window's, outlives the binding
    QMenu* m_usersMenu = nullptr;         // not owned
    QMenu* m_channelsMenu = nullptr;      // not owned
    bool m_rebuilding = false;
    bool m_keepUnread = false;
    std::set<int> m_unread; // users marked unread in the bound session
    QString m_emptyHint;
};

} // namespace parlavox
