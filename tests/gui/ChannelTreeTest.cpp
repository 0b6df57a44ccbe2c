// The channel tree drawn from a session view: order, pictures, open folders, marks, menus.

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "client/SessionView.h"
#include "gui/ChannelTree.h"
#include "gui/Pictures.h"
#include "support/FlatNotice.h"

using namespace parlavox;

namespace {

// Given to Reset and stamped on the notices the tests apply, so the view and its notices belong to
// one session.
constexpr uint64_t kSession = 7;
// The lowest id used here: sorting by id alone would put "me" first, so finding it last among a
// channel's users shows that it is placed apart.
constexpr int kMyId = 1;

// Paths start and end with a slash, the root being "/". Of the modes used here, 0 draws the online
// picture, 1 the away picture, and 5 stands for a mode the tree does not know. Fields not set
// here, such as encrypted, keep their defaults.
UserValue User(int id, const char* nickname, const char* path, int statusMode = 0)
{
    UserValue user;
    user.id = id;
    user.nickname = nickname;
    user.channelPath = path;
    user.statusMode = statusMode;
    return user;
}

// A view of a session logged in as "me" (id 1) on "Server", with the given channels.
struct View {
    // Plays the login in order: Reset, Connected with the server's name, Accepted with my own user
    // in the root, then the channels in the order given. An empty list still sends a
    // ChannelsAdded.
    explicit View(std::vector<std::string> channels)
    {
        view.Reset(kSession);
        Apply(Connected{"Server"});
        Apply(Accepted{User(kMyId, "me", "/")});
        ChannelsAdded added;
        for (const std::string& path : channels) {
            ChannelValue channel;
            channel.path = path;
            added.channels.push_back(channel);
        }
        Apply(added);
    }
    // The event is taken by value, so a step from a test's const list can be applied and used
    // again afterwards. QVERIFY returns from this helper alone: a refused notice marks the test as
    // failed, but the calling test runs on.
    void Apply(NoticeEvent event) { QVERIFY(view.Apply(Notice(std::move(event), kSession))); }
    CSessionView view;
};

// The tree in one line: every item's text and picture, "+" on an open one, "~" on a muted mark,
// "!" on a bold one, children in brackets.
QString Describe(const QTreeWidgetItem* item)
{
    // The picture's number follows the label directly. In "Music (3)4[five0 ...]" the label is
    // "Music (3)", a closed folder with its count, and 4 is the closed folder's picture; "Games5+"
    // is a folder with the open picture that is also expanded.
    QString text = item->text(0) + QString::number(CChannelTree::ImageOf(item));
    text += item->isExpanded() ? QStringLiteral("+") : QString();
    text += CChannelTree::IsMutedMarked(item) ? QStringLiteral("~") : QString();
    text += item->font(0).bold() ? QStringLiteral("!") : QString();
    if (item->childCount() != 0) {
        QStringList children;
        for (int i = 0; i < item->childCount(); ++i) {
            children << Describe(item->child(i));
        }
        text += QStringLiteral("[") + children.join(QLatin1Char(' ')) + QStringLiteral("]");
    }
    return text;
}
// Describes the first top-level item, the server, under which the rest hangs; a tree without items
// gives an empty string.
QString Describe(const CChannelTree& tree)
{
    return tree.topLevelItemCount() == 0 ? QString() : Describe(tree.topLevelItem(0));
}

// Labels of the direct children, users and channels alike, in the order shown; deeper levels are
// left out.
QStringList Children(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i) {
        texts << item->child(i)->text(0);
    }
    return texts;
}

} // namespace

// QTEST_MAIN runs the private slots as tests. There is no shared fixture: the tests build their
// own view and tree, so none depends on what another left behind. The view is declared before the
// tree bound to it and so outlives it.
class ChannelTreeTest : public QObject {
    Q_OBJECT
private slots:
    void UsersByIdThenMyselfThenChannelsInTheServersOrder();
    void OnlyThePathToMyChannelIsOpen();
    void AwayUserTalksWithTheCrossedHeadAndARebuildKeepsOnlyWhatTheViewKnows();
    void UnreadIsBoldUntilTheNextRebuild();
    void ExpandingAChannelOpensItsFolderButTheServerKeepsItsPicture();
    void ContextMenuFollowsTheSelection();
    void KeyboardMenuOpensAtTheSelectedLabel();
    void TypedLettersDoNotMoveTheSelection();
    void NoViewOrNoLoginMeansAnEmptyTree();
    void MarksForUnknownUsersChangeNothing();
    void EachUserUpdateLeavesTheTreeARebuildWouldMake();
    void MutedUsersCarryTheMark();
    void EncryptedUsersCarryThePadlock();
    void EveryChannelsUsersWithCountsOnClosedFoldersAndMineMarkedHeard();
};

// Both inputs arrive out of order: user 7 before 3, and channel b before a. The users come out
// sorted by id with "me" after them, while the channels keep the order in which they were sent.
void ChannelTreeTest::UsersByIdThenMyselfThenChannelsInTheServersOrder()
{
    View view({"/b/", "/a/"});
    view.Apply(UserAdded{User(7, "seven", "/")});
    view.Apply(UserAdded{User(3, "three", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    QCOMPARE(tree.topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree.topLevelItem(0);
    QCOMPARE(top->text(0), QStringLiteral("Server"));
    QCOMPARE(CChannelTree::ImageOf(top), int(kImageServer));
    QCOMPARE(Children(top), QStringList({"three", "seven", "me", "b", "a"}));
    QCOMPARE(CChannelTree::ImageOf(top->child(0)), int(kImageUserOnline));
    QCOMPARE(CChannelTree::ImageOf(top->child(3)), int(kImageChannel));
    QVERIFY(top->isExpanded());
    QCOMPARE(tree.FindUserItem(kMyId), top->child(2));
    QCOMPARE(tree.FindChannelItem("/a/"), top->child(4));
    QVERIFY(tree.selectedItems().isEmpty());

    view.Apply(ServerUpdated{"Renamed"});
    // Renames the existing item without a rebuild, which is why the pointer taken earlier can
    // still be checked below.
    tree.UpdateServerName();
    QCOMPARE(top->text(0), QStringLiteral("Renamed"));
    QCOMPARE(CChannelTree::ImageOf(top), int(kImageServer));
}

void ChannelTreeTest::OnlyThePathToMyChannelIsOpen()
{
    View view({"/x/", "/x/y/", "/z/", "/z/w/"});
    // Moves my own user out of the root, where the login put it, down two levels, so that the path
    // to it has an inner folder to open.
    view.Apply(ChannelJoined{"/x/y/"});
    view.Apply(UserAdded{User(5, "five", "/x/y/", 1)});
    CChannelTree tree;
    tree.Bind(&view.view);
    // The second pass begins with z expanded by the last line of the first, and the same checks
    // must hold again. Items are looked up anew after each Rebuild, so nothing here relies on an
    // old pointer.
    for (int rebuild = 0; rebuild < 2; ++rebuild) {
        tree.Rebuild();
        QTreeWidgetItem* x = tree.FindChannelItem("/x/");
        QTreeWidgetItem* y = tree.FindChannelItem("/x/y/");
        QTreeWidgetItem* z = tree.FindChannelItem("/z/");
        QTreeWidgetItem* w = tree.FindChannelItem("/z/w/");
        QVERIFY(x && y && z && w);
        QCOMPARE(CChannelTree::ImageOf(y), int(kImageChannelOpen));
        QCOMPARE(Children(y), QStringList({"five", "me"}));
        QCOMPARE(CChannelTree::ImageOf(y->child(0)), int(kImageUserAway));
        QVERIFY(x->isExpanded() && y->isExpanded() && tree.topLevelItem(0)->isExpanded());
        QVERIFY(!z->isExpanded() && !w->isExpanded());
        QCOMPARE(CChannelTree::ImageOf(x), int(kImageChannel));
        QCOMPARE(CChannelTree::ImageOf(z), int(kImageChannel));
        QCOMPARE(CChannelTree::ImageOf(w), int(kImageChannel));
        z->setExpanded(true); // the user's doing; the next rebuild closes it again
    }
}

void ChannelTreeTest::AwayUserTalksWithTheCrossedHeadAndARebuildKeepsOnlyWhatTheViewKnows()
{
    View view({});
    view.Apply(UserAdded{User(4, "away", "/", 1)});
    view.Apply(UserAdded{User(6, "online", "/", 0)});
    view.Apply(UserAdded{User(8, "odd", "/", 5)});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    // Set on the tree alone; the view is not told. That difference is what the rebuild below
    // brings out.
    tree.SetUserTalking(4, true);
    tree.SetUserTalking(6, true);
    tree.SetUserTalking(8, true);
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserAwayTalking));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(6)), int(kImageUserOnlineTalking));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(8)), int(kImageUserOnline)); // unknown mode: unchanged
    tree.Rebuild(); // the view has heard of no talking: the marks set by hand go
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserAway));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(6)), int(kImageUserOnline));
    // Now the other way round: the view knows who talks and the tree gets no SetUserTalking, so
    // the picture must come from Rebuild. User 8 talks as well, but its unknown mode keeps the
    // plain online picture.
    view.Apply(UserTalking{4});
    view.Apply(UserTalking{8});
    tree.Rebuild(); // a user who goes on talking stays marked
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserAwayTalking));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(8)), int(kImageUserOnline));
    view.Apply(UserSilent{4});
    tree.Rebuild();
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserAway));
    // Ending the talk must bring back the picture of the user's own mode, away here, and not
    // simply the online one.
    tree.SetUserTalking(4, true);
    tree.SetUserTalking(4, false);
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserAway));
}

// The unread mark lives in the tree's item and the view is not told of it, so a rebuild from the
// view drops it, here after an unrelated user arrives.
void ChannelTreeTest::UnreadIsBoldUntilTheNextRebuild()
{
    View view({});
    view.Apply(UserAdded{User(9, "writer", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    tree.SetUserUnread(9, true);
    QVERIFY(tree.FindUserItem(9)->font(0).bold());
    tree.SetUserUnread(9, false);
    QVERIFY(!tree.FindUserItem(9)->font(0).bold());
    tree.SetUserUnread(9, true);
    view.Apply(UserAdded{User(10, "newcomer", "/")});
    tree.Rebuild();
    QVERIFY(!tree.FindUserItem(9)->font(0).bold());
}

void ChannelTreeTest::ExpandingAChannelOpensItsFolderButTheServerKeepsItsPicture()
{
    View view({"/room/", "/room/inner/"});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    QTreeWidgetItem* room = tree.FindChannelItem("/room/");
    // The room has a channel inside so that there is something to expand, and it starts closed
    // because my user is in the root. The picture has to follow the expansion by itself, with no
    // call to the tree in between.
    room->setExpanded(true);
    QCOMPARE(CChannelTree::ImageOf(room), int(kImageChannelOpen));
    room->setExpanded(false);
    QCOMPARE(CChannelTree::ImageOf(room), int(kImageChannel));
    // The server's item is already expanded after a rebuild, so it is collapsed first to make the
    // expansion a real change.
    tree.topLevelItem(0)->setExpanded(false);
    tree.topLevelItem(0)->setExpanded(true);
    QCOMPARE(CChannelTree::ImageOf(tree.topLevelItem(0)), int(kImageServer));
}

void ChannelTreeTest::ContextMenuFollowsTheSelection()
{
    View view({"/room/"});
    view.Apply(UserAdded{User(2, "two", "/")});
    QMenu users;
    // Both menus are declared before the tree that is given their addresses, so they are destroyed
    // after it.
    QMenu channels;
    CChannelTree tree;
    tree.SetContextMenus(&users, &channels);
    tree.Bind(&view.view);
    tree.Rebuild();
    tree.resize(300, 300);
    // The click below is aimed at an item's place in the viewport, so the tree must be on screen
    // and laid out first.
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));

    QCOMPARE(tree.ContextMenuForSelection(), &channels); // nothing selected
    const QRect userRect = tree.visualItemRect(tree.FindUserItem(2));
    // The right press alone must select the item under it, since the menu is chosen by the
    // selection and not by the pointer's position.
    QTest::mousePress(tree.viewport(), Qt::RightButton, {}, userRect.center());
    QCOMPARE(tree.GetSelectedUser(), std::optional<int>(2));
    QCOMPARE(tree.ContextMenuForSelection(), &users);
    QVERIFY(!tree.GetSelectedChannel());

    tree.setCurrentItem(tree.FindChannelItem("/room/"));
    QCOMPARE(tree.GetSelectedChannel(), std::optional<std::string>("/room/"));
    QVERIFY(!tree.GetSelectedUser());
    QCOMPARE(tree.ContextMenuForSelection(), &channels);

    // A context request opens the menu; it closes again without a choice.
    bool shown = false;
    // The channel menu is watched because /room/ is selected at this point. The zero timer closes
    // it from the event loop, so that sendEvent returns even when the menu runs a loop of its own
    // while open.
    connect(&channels, &QMenu::aboutToShow, this, [&] {
        shown = true;
        QTimer::singleShot(0, &channels, &QMenu::close);
    });
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5),
                              tree.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(tree.viewport(), &request);
    QVERIFY(shown);
}

void ChannelTreeTest::KeyboardMenuOpensAtTheSelectedLabel()
{
    View view({});
    view.Apply(UserAdded{User(2, "two", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    tree.resize(300, 300);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    QTreeWidgetItem* item = tree.FindUserItem(2);
    tree.setCurrentItem(item);
    const QRect rect = tree.visualItemRect(item);
    // The tree answers in global coordinates, while visualItemRect speaks in those of the
    // viewport, so the point is mapped back before comparing.
    const QPoint where = tree.viewport()->mapFromGlobal(tree.KeyboardMenuPosition());
    QCOMPARE(where.y(), rect.top() + 8);
    // The menu opens over the label, right of the picture. For a row with left 40, top 60 and
    // right() 299, y must be 68 and x from 55 to 298.
    QVERIFY(where.x() >= rect.left() + 15 && where.x() < rect.right());
}

// Qt's item views jump to the next label that starts with a typed letter. Four labels here start
// with s, the server's included, so three such jumps could not end on the server again by chance.
void ChannelTreeTest::TypedLettersDoNotMoveTheSelection()
{
    View view({"/sound/", "/silence/"});
    view.Apply(UserAdded{User(2, "sam", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    tree.setCurrentItem(tree.topLevelItem(0));
    QTest::keyClicks(&tree, QStringLiteral("sss"));
    QCOMPARE(tree.currentItem(), tree.topLevelItem(0));
}

void ChannelTreeTest::NoViewOrNoLoginMeansAnEmptyTree()
{
    // A bare view instead of the helper, which would log in: Connected has arrived but Accepted
    // has not, so there is a server name and no user of my own yet.
    CSessionView connecting;
    connecting.Reset(kSession);
    QVERIFY(connecting.Apply(Notice(Connected{"Server"}, kSession)));
    CChannelTree tree;
    tree.Bind(&connecting);
    tree.Rebuild();
    QCOMPARE(tree.topLevelItemCount(), 0);
    tree.UpdateServerName(); // nothing to name
    tree.Bind(nullptr);
    tree.Rebuild();
    QCOMPARE(tree.topLevelItemCount(), 0);
    QVERIFY(!tree.GetSelectedUser() && !tree.GetSelectedChannel());
}

// Marking an id that has no item must neither create one nor touch another user's picture.
void ChannelTreeTest::MarksForUnknownUsersChangeNothing()
{
    View view({});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    tree.SetUserTalking(99, true);
    tree.SetUserUnread(99, true);
    QVERIFY(tree.FindUserItem(99) == nullptr);
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(kMyId)), int(kImageUserOnline));
}

void ChannelTreeTest::EachUserUpdateLeavesTheTreeARebuildWouldMake()
{
    View view({"/a/", "/a/b/", "/c/"});
    view.Apply(ChannelJoined{"/a/"});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    // The reference: bound to the same view but rebuilt in full after each step, while the first
    // tree is rebuilt once and then follows by UpdateUser.
    CChannelTree fresh;
    fresh.Bind(&view.view);
    // A UserAdded for an id already known moves that user: 4 goes from /a/b/ to /a/, and 7 from
    // the root to /c/.
    const std::vector<NoticeEvent> steps = {
        UserAdded{User(5, "five", "/a/")},
        UserAdded{User(3, "three", "/a/")},
        UserAdded{User(9, "nine", "/a/")},
        UserAdded{User(4, "four", "/a/b/")},
        UserAdded{User(7, "seven", "/")},
        UserUpdated{User(5, "five away", "/a/", 1)},
        UserAdded{User(4, "four", "/a/")},
        UserAdded{User(7, "seven", "/c/")},
        UserRemoved{User(3, "", "/a/")},
        UserUpdated{User(9, "nine odd", "/a/", 5)},
        UserAdded{User(2, "two", "/a/")},
        UserRemoved{User(9, "", "/a/")},
        MyselfUpdated{User(kMyId, "me again", "/")},
    };
    for (const NoticeEvent& step : steps) {
        view.Apply(step);
        // The view must have taken the step before this call, because the tree is given just an
        // id, the first number of the flattened notice, and looks up the rest in the view.
        tree.UpdateUser(static_cast<int32_t>(test::FirstNumberOf(Notice(step))));
        fresh.Rebuild();
        QCOMPARE(Describe(tree), Describe(fresh));
    }
    // Written out so that two trees wrong in the same way do not pass. In a stand 2, 4 and 5, then
    // me, who stayed there although the last step names "/". The closed c counts its one user; the
    // closed b is empty and shows no count.
    QCOMPARE(Describe(tree),
             QStringLiteral("Server6+[a5+[two0 four0 five away1 me again0 b4] c (1)4[seven0]]"));
}

void ChannelTreeTest::MutedUsersCarryTheMark()
{
    View view({"/room/"});
    view.Apply(UserAdded{User(4, "quiet", "/")});
    view.Apply(UserAdded{User(6, "heard", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    const auto marked = [&](int id) { return CChannelTree::IsMutedMarked(tree.FindUserItem(id)); };
    QVERIFY(!marked(4) && !marked(6));

    // Muting is set on the view directly, not by a notice, and the tree shows it once it is told
    // to update that user.
    view.view.SetMuted(4, true);
    tree.UpdateUser(4);
    QVERIFY(marked(4) && !marked(6) && !marked(kMyId));
    // A 16 by 16 icon at a pixel ratio of 2.0 gives 32 by 32 real pixels. Users 4 and 6 are both
    // online and silent here, so the pictures can differ by the mute mark alone.
    const QImage mutedPicture = tree.FindUserItem(4)->icon(0).pixmap(QSize(16, 16), 2.0).toImage();
    QCOMPARE(mutedPicture.size(), QSize(32, 32));
    QVERIFY(mutedPicture != tree.FindUserItem(6)->icon(0).pixmap(QSize(16, 16), 2.0).toImage());
    view.Apply(UserTalking{4});
    tree.SetUserTalking(4, true);
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserOnlineTalking));
    QVERIFY(marked(4));
    tree.Rebuild();
    QVERIFY(marked(4));

    // Muting everyone marks 6, who was not muted singly, and leaves me out. UpdateMutedMarks
    // refreshes the marks of all users at once, where UpdateUser follows one.
    view.view.SetMuteAll(true);
    tree.UpdateMutedMarks();
    QVERIFY(marked(4) && marked(6) && !marked(kMyId));
    // Both settings have to go: either one is enough for a mark, as 4 showed with the single mute
    // and 6 with the mute of everyone.
    view.view.SetMuteAll(false);
    view.view.SetMuted(4, false);
    tree.UpdateMutedMarks();
    QVERIFY(!marked(4) && !marked(6));
    QCOMPARE(CChannelTree::ImageOf(tree.FindUserItem(4)), int(kImageUserOnlineTalking));
}

// The padlock follows what the server says of each user, through talking, muting and rebuilds.
void ChannelTreeTest::EncryptedUsersCarryThePadlock()
{
    View view({"/room/"});
    UserValue sealed = User(4, "sealed", "/");
    // Set by hand because User leaves this field at its default, which is what makes user 6 the
    // plain one to compare with.
    sealed.encrypted = true;
    view.Apply(UserAdded{sealed});
    view.Apply(UserAdded{User(6, "plain", "/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    const auto locked = [&](int id) { return CChannelTree::IsLockMarked(tree.FindUserItem(id)); };
    QVERIFY(locked(4) && !locked(6));
    QCOMPARE(tree.FindUserItem(4)->toolTip(0), QString("Encrypted: voice and messages"));
    QVERIFY(tree.FindUserItem(6)->toolTip(0).isEmpty());
    const QImage lockedPicture = tree.FindUserItem(4)->icon(0).pixmap(QSize(16, 16), 2.0).toImage();
    QVERIFY(lockedPicture != tree.FindUserItem(6)->icon(0).pixmap(QSize(16, 16), 2.0).toImage());

    view.Apply(UserTalking{4});
    tree.SetUserTalking(4, true);
    // Talking and muting both change how the item is drawn; the padlock must stay beside them, in
    // the update and in the rebuild after it.
    view.view.SetMuted(4, true);
    tree.UpdateUser(4);
    QVERIFY(locked(4) && CChannelTree::IsMutedMarked(tree.FindUserItem(4)));
    tree.Rebuild();
    QVERIFY(locked(4));

    // The same user again with nothing but the encryption changed: padlock and tooltip must both
    // go.
    sealed.encrypted = false;
    view.Apply(UserUpdated{sealed});
    tree.UpdateUser(4);
    QVERIFY(!locked(4));
    QVERIFY(tree.FindUserItem(4)->toolTip(0).isEmpty());
}

void ChannelTreeTest::EveryChannelsUsersWithCountsOnClosedFoldersAndMineMarkedHeard()
{
    View view({"/Games/", "/Music/", "/Music/Jazz/"});
    view.Apply(ChannelJoined{"/Games/"});
    view.Apply(UserAdded{User(4, "four", "/Games/")});
    CChannelTree tree;
    tree.Bind(&view.view);
    tree.Rebuild();
    CChannelTree fresh;
    fresh.Bind(&view.view);
    // Each step as the window takes it: one user's item follows, the counts of the folders on
    // its way with it, and the tree is the one a rebuild would make.
    const std::vector<NoticeEvent> steps = {
        PresenceChanged{User(5, "five", "/Music/")},
        PresenceChanged{User(6, "six", "/Music/Jazz/")},
        PresenceChanged{User(7, "seven", "/Music/", 1)},
        PresenceChanged{User(8, "eight", "/")},
        PresenceChanged{User(7, "seven", "/Music/Jazz/", 1)},
        PresenceChanged{User(8, "eight", "/Games/")}, // into my channel: the plain lines tell
        UserAdded{User(8, "eight", "/Games/")},
        PresenceGone{User(5, "", "")},
        UserRemoved{User(4, "", "/Games/")},
        PresenceChanged{User(4, "four", "/Music/")},
    };
    // One line per step, in the same order. When seven moves from Music to Jazz, Jazz goes from 1
    // to 2 and Music stays at 3. When eight's presence enters my channel, eight leaves the root
    // but is not shown in Games until the UserAdded that follows.
    const QString expected[] = {
        "Server6+[Games5+[four0 me0] Music (1)4[five0 Jazz4]]",
        "Server6+[Games5+[four0 me0] Music (2)4[five0 Jazz (1)4[six0]]]",
        "Server6+[Games5+[four0 me0] Music (3)4[five0 seven1 Jazz (1)4[six0]]]",
        "Server6+[eight0 Games5+[four0 me0] Music (3)4[five0 seven1 Jazz (1)4[six0]]]",
        "Server6+[eight0 Games5+[four0 me0] Music (3)4[five0 Jazz (2)4[six0 seven1]]]",
        "Server6+[Games5+[four0 me0] Music (3)4[five0 Jazz (2)4[six0 seven1]]]",
        "Server6+[Games5+[four0 eight0 me0] Music (3)4[five0 Jazz (2)4[six0 seven1]]]",
        "Server6+[Games5+[four0 eight0 me0] Music (2)4[Jazz (2)4[six0 seven1]]]",
        "Server6+[Games5+[eight0 me0] Music (2)4[Jazz (2)4[six0 seven1]]]",
        "Server6+[Games5+[eight0 me0] Music (3)4[four0 Jazz (2)4[six0 seven1]]]",
    };
    // The index pairs a step with its expected line and is bounded by the steps alone, so a step
    // added above needs its line too.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        view.Apply(steps[i]);
        tree.UpdateUser(static_cast<int32_t>(test::FirstNumberOf(Notice(steps[i]))));
        fresh.Rebuild();
        QCOMPARE(Describe(tree), expected[i]);
        QCOMPARE(Describe(fresh), expected[i]);
    }
    // Heard marks the users of my own channel: me and eight, who came into Games. Four counted as
    // one of them until leaving for Music in the last step, and must now be drawn in another
    // colour than eight.
    const auto heard = [&](int id) {
        return tree.FindUserItem(id)->data(0, CChannelTree::HeardRole).toBool();
    };
    QVERIFY(heard(kMyId) && heard(8));
    QVERIFY(!heard(4) && !heard(6) && !heard(7));
    QVERIFY(tree.FindUserItem(4)->foreground(0).color() != tree.FindUserItem(8)->foreground(0).color());

    // An open folder shows its name only, a closed one its count again.
    QTreeWidgetItem* music = tree.FindChannelItem("/Music/");
    tree.expandItem(music);
    QCOMPARE(music->text(0), QStringLiteral("Music"));
    tree.collapseItem(music);
    // Three again: four directly in Music, six and seven in Jazz.
    QCOMPARE(music->text(0), QStringLiteral("Music (3)"));
}

QTEST_MAIN(ChannelTreeTest)
#include "ChannelTreeTest.moc"
