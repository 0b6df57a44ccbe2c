/*
 * Turns the session view into tree items and keeps two indexes, by user id and by channel path,
 * that must match the items exactly, since their pointers are followed without a check. Build
 * fills both from scratch; UpdateUser and RemoveUserItem then change single items. The picture
 * stored in ImageRole doubles as the item's kind, so the selection lookups, the menus and the
 * placing of users depend on it. While m_rebuilding is set, selection signals are held back and
 * opened or closed folders keep their pictures. Bind leaves the old items in place until the next
 * build.
 */
#include "gui/ChannelTree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <deque>

#include "client/SessionView.h"
#include "gui/DialogTexts.h"
#include "gui/Pictures.h"

namespace parlavox {

namespace {

QString Text(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

// Status 1 picks the away pictures and 0 the online ones; other values show online and never as
// talking, so (2, true) gives kImageUserOnline.
int ImageForStatus(int statusMode, bool talking)
{
    if (statusMode == 1) {
        return talking ? kImageUserAwayTalking : kImageUserAway;
    }
    return talking && statusMode == 0 ? kImageUserOnlineTalking : kImageUserOnline;
}

} // namespace

CChannelTree::CChannelTree(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("channelTree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setExpandsOnDoubleClick(true);
    setIconSize(QSize(16, 16));
    setAccessibleName(tr("Channels and users"));
    setContextMenuPolicy(Qt::DefaultContextMenu);
    m_rebuildTimer.setSingleShot(true);
    m_pathTimer.setInterval(1000);
    connect(&m_pathTimer, &QTimer::timeout, this, &CChannelTree::UpdatePathMarks);
    m_rebuildTimer.setInterval(0);
    // Runs once control is back in the event loop, so several ScheduleRebuild calls in one turn
    // end in a single Build. Keep must read the old tree before Build clears it.
    connect(&m_rebuildTimer, &QTimer::timeout, this, [this] {
        const Kept kept = Keep();
        Build(&kept);
    });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { OnExpandedOrCollapsed(item, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { OnExpandedOrCollapsed(item, false); });
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!m_rebuilding) {
            emit SelectionChanged();
        }
    });
}

void CChannelTree::SetContextMenus(QMenu* users, QMenu* channels)
{
    m_usersMenu = users;
    m_channelsMenu = channels;
}

void CChannelTree::Bind(const CSessionView* view)
{
    m_view = view;
    m_unread.clear(); // the marks belong to the session that was shown
    m_talking.clear();
}

// -1 stands for no item. An item without a stored picture gives 0, because an invalid QVariant
// reads as 0; StyleUser therefore tests isValid as well.
int CChannelTree::ImageOf(const QTreeWidgetItem* item)
{
    return item == nullptr ? -1 : item->data(0, ImageRole).toInt();
}

bool CChannelTree::IsMutedMarked(const QTreeWidgetItem* item)
{
    return item != nullptr && item->data(0, MutedRole).toBool();
}

bool CChannelTree::IsLockMarked(const QTreeWidgetItem* item)
{
    return item != nullptr && item->data(0, LockedRole).toBool();
}

bool CChannelTree::IsLossMarked(const QTreeWidgetItem* item)
{
    return item != nullptr && item->data(0, LossRole).toBool();
}

// Each picture has eight neighbouring slots, chosen by the mark bits 1, 2 and 4: picture 2, muted
// and lossy, is 2 * 8 + 1 + 4 = 21. A slot is filled on first use, and at() throws for an index
// past the array. The reference points into the member array, so it must not outlive the tree.
const QIcon& CChannelTree::IconOf(int image, bool muted, bool locked, bool lossy)
{
    const std::size_t index =
        static_cast<std::size_t>(image) * 8 + (muted ? 1 : 0) + (locked ? 2 : 0) + (lossy ? 4 : 0);
    QIcon& icon = m_icons.at(index);
    if (icon.isNull()) {
        icon = TreeIcon(image, muted, locked, lossy);
    }
    return icon;
}

// Reads the marks from the item's roles, so a caller that changes a mark must store the role first
// and call this after.
void CChannelTree::SetImage(QTreeWidgetItem* item, int image)
{
    item->setData(0, ImageRole, image);
    item->setIcon(0, IconOf(image, IsMutedMarked(item), IsLockMarked(item), IsLossMarked(item)));
}

void CChannelTree::SetPathSource(PathSource source)
{
    m_pathSource = std::move(source);
    if (m_pathSource) {
        m_pathTimer.start();
    } else {
        m_pathTimer.stop();
    }
    // Runs without a source too: every user is then judged again with no figures, not left with
    // those of the old source.
    UpdatePathMarks();
}

std::optional<PathFigures> CChannelTree::PathOf(int userId) const
{
    return m_pathSource ? m_pathSource(userId) : std::nullopt;
}

void CChannelTree::UpdateToolTip(QTreeWidgetItem* item, const std::optional<PathFigures>& figures)
{
    // One line: the path and its loss, and whether the user is encrypted.
    QString tip = Text(PathToolTip(figures));
    if (IsLockMarked(item)) {
        tip += (tip.isEmpty() ? QString() : QStringLiteral("; ")) + tr("Encrypted: voice and messages");
    }
    if (item->toolTip(0) != tip) {
        item->setToolTip(0, tip);
    }
}

void CChannelTree::UpdateToolTip(QTreeWidgetItem* item, int userId)
{
    UpdateToolTip(item, PathOf(userId));
}

// Tooltips and icons are written only on a difference, since this runs each second over every user
// and a write notifies the view.
void CChannelTree::UpdatePathMarks()
{
    for (const auto& [id, item] : m_userItems) {
        const std::optional<PathFigures> figures = PathOf(id);
        UpdateToolTip(item, figures);
        const bool lossy = HasLossMark(figures);
        if (IsLossMarked(item) != lossy) {
            item->setData(0, LossRole, lossy);
            SetImage(item, ImageOf(item));
        }
    }
}

// Enters the item in the index before it has a parent, so the caller must put it into the tree; an
// item left out would still be found by later calls, and the tree would not free it.
QTreeWidgetItem* CChannelTree::MakeUserItem(int id)
{
    auto* item = new QTreeWidgetItem(); // owned by the parent it is put into
    item->setData(0, UserIdRole, id);
    m_userItems[id] = item;
    return item;
}

// Each part is compared with what the item holds and written only when it differs. The isValid
// tests are for a new item: its empty roles read as 0 or false, so without them a new user who is
// not heard would not be dimmed.
void CChannelTree::StyleUser(QTreeWidgetItem* item, const UserValue& user)
{
    const QString text = Text(user.nickname);
    if (item->text(0) != text) {
        item->setText(0, text);
    }
    const bool muted = user.id != m_view->GetMyId() && m_view->IsMutedForMe(user.id);
    const bool heard = m_view->IsInMyChannel(user.id);
    if (!item->data(0, HeardRole).isValid() || item->data(0, HeardRole).toBool() != heard) {
        item->setData(0, HeardRole, heard);
        item->setForeground(0, heard ? QBrush() : palette().brush(QPalette::Disabled, QPalette::Text));
    }
    const int image = ImageForStatus(user.statusMode, IsShownTalking(user.id));
    if (item->data(0, StatusRole).toInt() != user.statusMode || !item->data(0, StatusRole).isValid()) {
        item->setData(0, StatusRole, user.statusMode);
    }
    if (!item->data(0, ImageRole).isValid() || ImageOf(item) != image || IsMutedMarked(item) != muted ||
        IsLockMarked(item) != user.encrypted) {
        item->setData(0, MutedRole, muted);
        item->setData(0, LockedRole, user.encrypted);
        SetImage(item, image);
        UpdateToolTip(item, user.id);
    }
}

// Either source is enough. A SetUserTalking call is remembered in m_talking, so an item styled
// again later keeps its talking picture.
bool CChannelTree::IsShownTalking(int userId) const
{
    return m_talking.count(userId) != 0 || (m_view != nullptr && m_view->IsTalking(userId));
}

QTreeWidgetItem* CChannelTree::MakeChannelItem(const std::string& name, const std::string& path, int image)
{
    auto* item = new QTreeWidgetItem(); // owned by the parent it is put into, or the tree
    item->setText(0, Text(name));
    item->setData(0, PathRole, Text(path));
    SetImage(item, image);
    m_channelItems[path] = item;
    return item;
}

void CChannelTree::Rebuild()
{
    Build(nullptr);
}

void CChannelTree::ScheduleRebuild()
{
    if (!m_rebuildTimer.isActive()) {
        m_rebuildTimer.start();
    }
}

// Saves ids and paths, not item pointers, because Build deletes the items. The server item is in
// m_channelItems too, so its open state is kept with the rest.
CChannelTree::Kept CChannelTree::Keep() const
{
    Kept kept;
    kept.selectedUser = GetSelectedUser();
    kept.selectedChannel = GetSelectedChannel();
    for (const auto& [path, item] : m_channelItems) {
        if (item->isExpanded()) {
            kept.openChannels.insert(path);
        }
    }
    kept.scroll = verticalScrollBar()->value();
    return kept;
}

// Empties the tree and fills it breadth first, then opens folders, labels them, selects and
// scrolls, in that order. A null `kept` means a fresh tree: no selection is restored and my
// channel counts as moved. Without a logged-in view the tree stays empty.
void CChannelTree::Build(const Kept* kept)
{
    m_rebuildTimer.stop();
    if (kept == nullptr) {
        m_talking.clear(); // a fresh tree shows only what the view knows
    }
    m_rebuilding = true;
    const bool hadSelection = !selectedItems().isEmpty();
    clear();
    m_userItems.clear();
    m_channelItems.clear();
    if (m_view == nullptr || !m_view->IsLoggedIn()) {
        m_shownMyChannel.clear();
        m_rebuilding = false;
        if (hadSelection) {
            emit SelectionChanged();
        }
        return;
    }
    const SessionChannel& root = m_view->GetRoot();
    const SessionChannel* myChannel = &m_view->GetMyChannel();
    const UserValue& myself = m_view->GetMyself();
    // Compared with the path from the last build, before the next line overwrites it. A move opens
    // the way to my item and scrolls there; otherwise the old scroll position returns.
    const bool moved = kept == nullptr || myChannel->GetPath() != m_shownMyChannel;
    m_shownMyChannel = myChannel->GetPath();
    const auto isOpen = [&](const std::string& path) {
        return kept != nullptr && kept->openChannels.count(path) != 0;
    };

    // Built apart from the tree and put in at once: one insertion for the model and the view.
    QTreeWidgetItem* top = MakeChannelItem(m_view->GetServerName(), root.GetPath(), kImageServer);
    QTreeWidgetItem* myItem = nullptr;
    std::deque<std::pair<const SessionChannel*, QTreeWidgetItem*>> queue{{&root, top}};
    while (!queue.empty()) {
        const auto [channel, item] = queue.front();
        queue.pop_front();
        QList<QTreeWidgetItem*> children;
        // My channel's users, or another channel's shown through everyone in view, by id.
        std::vector<const UserValue*> users;
        users.reserve(channel->users.size() + channel->others.size());
        for (const auto& [id, user] : channel->users) {
            users.push_back(&user);
        }
        for (const auto& [id, user] : channel->others) {
            users.push_back(&user);
        }
        if (!channel->users.empty() && !channel->others.empty()) {
            // UserPosition's binary search needs ascending ids, and two lists in a row need not
            // give that: 2, 9 and then 5 must become 2, 5, 9.
            std::ranges::sort(users, {}, &UserValue::id);
        }
        for (const UserValue* user : users) {
            QTreeWidgetItem* userItem = MakeUserItem(user->id);
            StyleUser(userItem, *user);
            children.push_back(userItem);
        }
        // Myself goes after the other users whatever my id, an order UserPosition relies on. The
        // top item does not take the open picture, because kImageServer is what marks it as the
        // server.
        if (channel == myChannel && myself.id > 0) {
            myItem = MakeUserItem(myself.id);
            StyleUser(myItem, myself);
            children.push_back(myItem);
            if (item != top) {
                SetImage(item, kImageChannelOpen);
            }
        }
        for (const auto& child : channel->channels) {
            const std::string& path = child->GetPath();
            QTreeWidgetItem* childItem =
                MakeChannelItem(child->name, path, isOpen(path) ? kImageChannelOpen : kImageChannel);
            children.push_back(childItem);
            queue.emplace_back(child.get(), childItem);
        }
        item->addChildren(children);
    }
    // MarkUnread accepts null, so ids of users not in the tree are passed over here and stay in
    // m_unread.
    if (m_keepUnread || kept != nullptr) {
        for (const int id : m_unread) {
            MarkUnread(FindUserItem(id), true);
        }
    }
    std::erase_if(m_talking, [this](int id) { return m_userItems.count(id) == 0; });
    // Expanding and selecting work only on items that belong to a tree, so this comes before both.
    addTopLevelItem(top);

    if (kept != nullptr) {
        for (const std::string& path : kept->openChannels) {
            if (QTreeWidgetItem* item = FindChannelItem(path)) {
                item->setExpanded(true);
            }
        }
    }
    if (myItem != nullptr && moved) {
        for (QTreeWidgetItem* parent = myItem->parent(); parent != nullptr; parent = parent->parent()) {
            parent->setExpanded(true);
        }
    } else if (kept == nullptr) {
        top->setExpanded(true);
    }
    // A label depends on whether its folder is open, so this waits for the expanding above.
    for (const auto& [path, item] : m_channelItems) {
        LabelChannel(item);
    }
    QTreeWidgetItem* selected = nullptr;
    if (kept != nullptr) {
        selected = kept->selectedUser      ? FindUserItem(*kept->selectedUser)
                   : kept->selectedChannel ? FindChannelItem(*kept->selectedChannel)
                                           : nullptr;
        if (selected != nullptr) {
            setCurrentItem(selected);
        }
    }
    if (kept != nullptr && !moved) {
        // The scroll bar's range follows the pending layout; without this step setValue would be
        // held to an outdated range.
        executeDelayedItemsLayout();
        verticalScrollBar()->setValue(kept->scroll);
    } else if (myItem != nullptr) {
        scrollToItem(myItem);
    }
    m_rebuilding = false;
    // One signal for the whole build, sent after the flag is down, and also when the old selection
    // could not be restored.
    if (hadSelection || selected != nullptr) {
        emit SelectionChanged();
    }
}

// Finds the first child that does not go before the user by halving the range from low up to, but
// not including, high. This works because `before` is true for a run of children at the start and
// false for the rest. With the children 3, 7, 12, myself (5) and one folder, id 9 is tested
// against 12, then 7, and the result is 2.
int CChannelTree::UserPosition(const QTreeWidgetItem* channel, int userId) const
{
    // The children run: other users by ascending id, myself, sub-channels. The place of a user
    // is after every other user of a lower id (myself: after every other user).
    const int myId = m_view->GetMyId();
    const auto before = [&](const QTreeWidgetItem* child) {
        if (!IsUserImage(ImageOf(child))) {
            return false;
        }
        const int id = child->data(0, UserIdRole).toInt();
        return id != myId && (userId == myId || id < userId);
    };
    int low = 0;
    int high = channel->childCount();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (before(channel->child(middle))) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

void CChannelTree::RemoveUserItem(int userId)
{
    const auto found = m_userItems.find(userId);
    if (found == m_userItems.end()) {
        return;
    }
    QTreeWidgetItem* item = found->second;
    QTreeWidgetItem* channel = item->parent();
    // The index entry goes before the item, so a slot run by the delete cannot look up a dying
    // item. The parent is read earlier because the labels need it afterwards. m_unread keeps the
    // id, so the mark can return with the user.
    m_userItems.erase(found);
    m_talking.erase(userId);
    delete item; // leaves its parent; a selection of it ends with SelectionChanged
    LabelChannelPath(channel);
}

// Asks the view for the name first, since the item's own text may end in a user count.
QString CChannelTree::ChannelName(const QTreeWidgetItem* item) const
{
    if (ImageOf(item) == kImageServer) {
        return Text(m_view != nullptr ? m_view->GetServerName() : std::string());
    }
    const std::string path = item->data(0, PathRole).toString().toLocal8Bit().toStdString();
    const SessionChannel* channel = m_view != nullptr ? m_view->FindChannel(path) : nullptr;
    return channel != nullptr ? Text(channel->name) : item->text(0);
}

void CChannelTree::LabelChannel(QTreeWidgetItem* item)
{
    if (item == nullptr || m_view == nullptr) {
        return;
    }
    QString label = ChannelName(item);
    if (!item->isExpanded()) {
        const std::string path = item->data(0, PathRole).toString().toLocal8Bit().toStdString();
        const SessionChannel* channel = m_view->FindChannel(path);
        // The count comes from the view, not from the child items, so the view must already hold a
        // change when labels are written. Zero adds nothing to the name.
        const std::size_t count = channel != nullptr ? m_view->CountUsersWithin(*channel) : 0;
        if (count > 0) {
            label += QStringLiteral(" (%1)").arg(count);
        }
    }
    if (item->text(0) != label) {
        item->setText(0, label);
    }
}

// A closed folder counts the users below it as well, so a change in one channel can alter the
// label of each folder above it.
void CChannelTree::LabelChannelPath(QTreeWidgetItem* item)
{
    for (; item != nullptr; item = item->parent()) {
        LabelChannel(item);
    }
}

// Compares the view's record with the tree: no record removes the item, a channel without an item
// schedules a rebuild, another parent moves the item, and a missing item is made. The view must
// already hold the change when this is called.
void CChannelTree::UpdateUser(int userId)
{
    if (IsRebuildScheduled() || m_view == nullptr || !m_view->IsLoggedIn() || topLevelItemCount() == 0) {
        return; // the coming rebuild, or the next Rebuild, shows the user as the view has it
    }
    const UserValue* user = m_view->FindUser(userId);
    if (user == nullptr) {
        RemoveUserItem(userId);
        return;
    }
    QTreeWidgetItem* channel = FindChannelItem(user->channelPath);
    if (channel == nullptr) {
        ScheduleRebuild(); // a channel the tree does not have yet: its rebuild is on the way
        return;
    }
    QTreeWidgetItem* item = FindUserItem(userId);
    if (item != nullptr && item->parent() != channel) {
        // Moved to another channel: the same item goes there, still selected if it was.
        const bool wasSelected = item->isSelected();
        // Taking the item out drops its selection, and setCurrentItem brings it back; the flag
        // hides both, as the selected user is still the same.
        m_rebuilding = true;
        QTreeWidgetItem* left = item->parent();
        left->removeChild(item);
        channel->insertChild(UserPosition(channel, userId), item);
        if (wasSelected) {
            setCurrentItem(item);
        }
        m_rebuilding = false;
        LabelChannelPath(left);
        LabelChannelPath(channel);
    } else if (item == nullptr) {
        item = MakeUserItem(userId);
        StyleUser(item, *user);
        if (m_unread.count(userId) != 0) {
            MarkUnread(item, true); // still unread from before it left
        }
        channel->insertChild(UserPosition(channel, userId), item);
        LabelChannelPath(channel);
        return;
    }
    StyleUser(item, *user);
}

void CChannelTree::UpdateMutedMarks()
{
    if (m_view == nullptr) {
        return;
    }
    for (const auto& [id, item] : m_userItems) {
        if (const UserValue* user = m_view->FindUser(id)) {
            StyleUser(item, *user);
        }
    }
}

void CChannelTree::OnExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded)
{
    // Opening the path to myself during a rebuild is not the user's doing: those folders keep
    // their pictures (my channel shows open, the others closed).
    if (item == nullptr || !IsChannelImage(ImageOf(item))) {
        return;
    }
    // Labels must follow during a rebuild too, so this stands before the flag test. The server
    // item gets a new label but keeps its picture, by which ChannelName knows it.
    LabelChannel(item);
    if (m_rebuilding || ImageOf(item) == kImageServer) {
        return;
    }
    SetImage(item, expanded ? kImageChannelOpen : kImageChannel);
}

void CChannelTree::UpdateServerName()
{
    if (m_view == nullptr || topLevelItemCount() == 0) {
        return;
    }
    LabelChannel(topLevelItem(0));
}

QTreeWidgetItem* CChannelTree::FindUserItem(int userId) const
{
    const auto found = m_userItems.find(userId);
    return found == m_userItems.end() ? nullptr : found->second;
}

QTreeWidgetItem* CChannelTree::FindChannelItem(const std::string& path) const
{
    const auto found = m_channelItems.find(path);
    return found == m_channelItems.end() ? nullptr : found->second;
}

// Remembers the state even when the user has no item yet, for StyleUser to use once there is one.
// Items with a status other than 0 or 1 keep their picture.
void CChannelTree::SetUserTalking(int userId, bool talking)
{
    if (talking) {
        m_talking.insert(userId);
    } else {
        m_talking.erase(userId);
    }
    QTreeWidgetItem* item = FindUserItem(userId);
    if (item == nullptr) {
        return;
    }
    const int statusMode = item->data(0, StatusRole).toInt();
    if (statusMode != 0 && statusMode != 1) {
        return;
    }
    SetImage(item, ImageForStatus(statusMode, talking));
}

// The id is kept without an item as well; UpdateUser applies the mark when it makes one.
void CChannelTree::SetUserUnread(int userId, bool unread)
{
    if (unread) {
        m_unread.insert(userId);
    } else {
        m_unread.erase(userId);
    }
    MarkUnread(FindUserItem(userId), unread);
}

void CChannelTree::MarkUnread(QTreeWidgetItem* item, bool unread)
{
    if (item != nullptr) {
        QFont font = item->font(0);
        font.setBold(unread);
        item->setFont(0, font);
    }
}

// The picture is tested first because UserIdRole is unset on a folder and would read as id 0.
std::optional<int> CChannelTree::GetSelectedUser() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty() || !IsUserImage(ImageOf(selected.front()))) {
        return std::nullopt;
    }
    return selected.front()->data(0, UserIdRole).toInt();
}

std::optional<std::string> CChannelTree::GetSelectedChannel() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty() || !IsChannelImage(ImageOf(selected.front()))) {
        return std::nullopt;
    }
    // Undoes the conversion made by Text, back to the local 8-bit bytes that key m_channelItems.
    return selected.front()->data(0, PathRole).toString().toLocal8Bit().toStdString();
}

void CChannelTree::keyboardSearch(const QString&)
{
    // Typed letters do not move the selection.
}

QMenu* CChannelTree::ContextMenuForSelection() const
{
    return GetSelectedUser() ? m_usersMenu : m_channelsMenu;
}

// For an item at (40, 36) and icons 16 pixels wide, the menu opens at (40 + 16 + 15, 36 + 8) =
// (71, 44) in the viewport, turned into screen coordinates. With nothing selected it is (15, 8).
QPoint CChannelTree::KeyboardMenuPosition() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    QPoint corner(0, 0);
    if (!selected.isEmpty()) {
        corner = visualItemRect(selected.front()).topLeft();
        corner.rx() += iconSize().width(); // the label starts after the picture
    }
    return viewport()->mapToGlobal(corner + QPoint(15, 8));
}

// Selects the item under a right click first, because contextMenuEvent picks the menu by the
// selection.
void CChannelTree::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) {
            setCurrentItem(item);
            item->setSelected(true);
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void CChannelTree::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = ContextMenuForSelection();
    if (menu == nullptr) {
        return;
    }
    const QPoint where =
        event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : KeyboardMenuPosition();
    menu->exec(where);
}

void CChannelTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTreeWidget::mouseDoubleClickEvent(event);
    if (const std::optional<int> user = GetSelectedUser()) {
        emit UserDoubleClicked(*user);
    }
}

void CChannelTree::SetEmptyHint(const QString& hint)
{
    if (hint == m_emptyHint)
        return;
    m_emptyHint = hint;
    // The hint is painted on the viewport, so the viewport is what must be updated.
    viewport()->update();
}

// The base class paints first, or it would cover the hint. The margin is one text height on each
// side, and longer text wraps within it.
void CChannelTree::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    if (topLevelItemCount() != 0 || m_emptyHint.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    const int margin = fontMetrics().height();
    painter.drawText(viewport()->rect().adjusted(margin, margin, -margin, -margin),
                     Qt::AlignCenter | Qt::TextWordWrap, m_emptyHint);
}

} // namespace parlavox
