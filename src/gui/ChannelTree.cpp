#include "gui/ChannelTree.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <deque>

#include "client/SessionView.h"
#include "gui/Pictures.h"

namespace parlavox {

namespace {

QString Text(const std::string& bytes)
{
    return QString::fromLocal8Bit(bytes);
}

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
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpandedOrCollapsed(item, true); });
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
}

int CChannelTree::ImageOf(const QTreeWidgetItem* item)
{
    return item == nullptr ? -1 : item->data(0, ImageRole).toInt();
}

void CChannelTree::SetImage(QTreeWidgetItem* item, int image)
{
    item->setData(0, ImageRole, image);
    item->setIcon(0, TreeIcon(image));
}

QTreeWidgetItem* CChannelTree::AddUserItem(QTreeWidgetItem* parent, int id, const std::string& nickname,
                                           int statusMode)
{
    auto* item = new QTreeWidgetItem(parent); // owned by its parent item
    item->setText(0, Text(nickname));
    item->setData(0, UserIdRole, id);
    item->setData(0, StatusRole, statusMode);
    SetImage(item, ImageForStatus(statusMode, false));
    return item;
}

QTreeWidgetItem* CChannelTree::AddChannelItem(QTreeWidgetItem* parent, const std::string& name,
                                              const std::string& path, int image)
{
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    item->setText(0, Text(name));
    item->setData(0, PathRole, Text(path));
    SetImage(item, image);
    return item;
}

void CChannelTree::Rebuild()
{
    m_rebuilding = true;
    const bool hadSelection = !selectedItems().isEmpty();
    clear();
    if (m_view == nullptr || !m_view->IsLoggedIn()) {
        m_rebuilding = false;
        if (hadSelection) {
            emit SelectionChanged();
        }
        return;
    }
    const SessionChannel& root = m_view->GetRoot();
    const SessionChannel* myChannel = &m_view->GetMyChannel();
    const UserValue& myself = m_view->GetMyself();
    QTreeWidgetItem* top = AddChannelItem(nullptr, m_view->GetServerName(), root.GetPath(), kImageServer);
    QTreeWidgetItem* myItem = nullptr;

    std::deque<std::pair<const SessionChannel*, QTreeWidgetItem*>> queue{{&root, top}};
    while (!queue.empty()) {
        const auto [channel, item] = queue.front();
        queue.pop_front();
        for (const auto& [id, user] : channel->users) {
            QTreeWidgetItem* userItem = AddUserItem(item, id, user.nickname, user.statusMode);
            if (m_view->IsTalking(id) && (user.statusMode == 0 || user.statusMode == 1)) {
                SetImage(userItem, ImageForStatus(user.statusMode, true));
            }
        }
        if (channel == myChannel && myself.id > 0) {
            myItem = AddUserItem(item, myself.id, myself.nickname, myself.statusMode);
            if (item != top) {
                SetImage(item, kImageChannelOpen);
            }
        }
        for (const auto& child : channel->channels) {
            QTreeWidgetItem* childItem = AddChannelItem(item, child->name, child->GetPath(), kImageChannel);
            queue.emplace_back(child.get(), childItem);
        }
    }
    if (m_keepUnread) {
        for (const int id : m_unread) {
            MarkUnread(FindUserItem(id), true);
        }
    }
    if (myItem != nullptr) {
        for (QTreeWidgetItem* parent = myItem->parent(); parent != nullptr; parent = parent->parent()) {
            parent->setExpanded(true);
        }
        scrollToItem(myItem);
    } else {
        top->setExpanded(true);
    }
    m_rebuilding = false;
    if (hadSelection) {
        emit SelectionChanged();
    }
}

void CChannelTree::OnExpandedOrCollapsed(QTreeWidgetItem* item, bool expanded)
{
    // Opening the path to myself during a rebuild is not the user's doing: those folders keep
    // their pictures (my channel shows open, the others closed).
    if (m_rebuilding || item == nullptr || ImageOf(item) == kImageServer || !IsChannelImage(ImageOf(item))) {
        return;
    }
    SetImage(item, expanded ? kImageChannelOpen : kImageChannel);
}

void CChannelTree::UpdateServerName()
{
    if (m_view == nullptr || topLevelItemCount() == 0) {
        return;
    }
    topLevelItem(0)->setText(0, Text(m_view->GetServerName()));
}

QTreeWidgetItem* CChannelTree::FindUserItem(int userId) const
{
    if (topLevelItemCount() == 0) {
        return nullptr;
    }
    std::deque<QTreeWidgetItem*> queue{topLevelItem(0)};
    while (!queue.empty()) {
        QTreeWidgetItem* item = queue.front();
        queue.pop_front();
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            if (IsUserImage(ImageOf(child))) {
                if (child->data(0, UserIdRole).toInt() == userId) {
                    return child;
                }
            } else if (IsChannelImage(ImageOf(child))) {
                queue.push_back(child);
            }
        }
    }
    return nullptr;
}

QTreeWidgetItem* CChannelTree::FindChannelItem(const std::string& path) const
{
    const QString wanted = Text(path);
    for (QTreeWidgetItemIterator it(const_cast<CChannelTree*>(this)); *it != nullptr; ++it) {
        if (IsChannelImage(ImageOf(*it)) && (*it)->data(0, PathRole).toString() == wanted) {
            return *it;
        }
    }
    return nullptr;
}

void CChannelTree::SetUserTalking(int userId, bool talking)
{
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
    const QPoint where = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : KeyboardMenuPosition();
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
    viewport()->update();
}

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
