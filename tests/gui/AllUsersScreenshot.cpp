// A screenshot of the main window on a server with three channels in use, where the server
// shows everyone: my channel's users plain, the others dimmed in theirs, a closed folder with
// its count. Taken from a real display (run under Xvfb by scripts/all-users-screenshot). Not a
// test: the window and a few raw clients meet on a server in this process.
//
//   all_users_screenshot FILE.png
#include "gui/WindowTestSupport.h"

#include "client/ClientThread.h"
#include "gui/ChannelTree.h"
#include "protocol/Commands.h"
#include "support/RawClient.h"

#include <QApplication>
#include <QScreen>

#include <cstdio>

using namespace parlavox;
using namespace parlavox::test;

namespace {

struct Guest {
    const char* nick;
    const char* channel;
    int statusMode;
    const char* statusMessage;
};

int AllUsers(const QString& file)
{
    std::unique_ptr<CServerThread> server = StartTestServer("Evening group");
    CWindowFixture fixture;
    fixture.PresetSettings().Set(setting::kNickname, "Ann");
    CMainDlg& window = fixture.MakeWindow();
    if (!server || !fixture.ConnectTo(*server)) {
        std::fprintf(stderr, "cannot connect the window\n");
        return 1;
    }
    const Guest guests[] = {
        {"Bob", "/Lobby/", 0, ""},       {"Carla", "/Lobby/", 1, "back soon"},
        {"Dev", "/Music/", 0, ""},       {"Eve", "/Music/", 0, ""},
        {"Finn", "/Music/Jazz/", 0, ""}, {"Gus", "/Games/", 0, ""},
        {"Hana", "/Games/", 1, "lunch"}, {"Ivo", "/Games/", 0, ""},
    };
    std::vector<std::unique_ptr<CRawClient>> clients;
    for (const Guest& guest : guests) {
        auto client = std::make_unique<CRawClient>();
        if (!client->Login(server->Core().GetHostPort(), server->Core().GetSoundPort(), guest.nick) ||
            !client->Send(BuildJoin(guest.channel, "", "")) || !client->ReadUntil(cmd::Joined) ||
            (guest.statusMode != 0 &&
             !client->Send(BuildChangeStatus(guest.statusMode, guest.statusMessage)))) {
            std::fprintf(stderr, "%s cannot join %s\n", guest.nick, guest.channel);
            return 1;
        }
        clients.push_back(std::move(client));
    }
    fixture.Controller().GetClient()->JoinChannel("/Lobby/", "", "");
    const CSessionView& view = fixture.Controller().GetSessionView();
    if (!WaitFor([&] {
            return view.GetMyChannel().GetPath() == "/Lobby/" && view.CountUsersWithin(view.GetRoot()) == 9;
        })) {
        std::fprintf(stderr, "the window does not see everyone\n");
        return 1;
    }
    QTest::qWait(300);
    CChannelTree& tree = *window.GetTree();
    tree.expandItem(tree.FindChannelItem("/Music/"));
    tree.expandItem(tree.FindChannelItem("/Music/Jazz/"));
    tree.collapseItem(tree.FindChannelItem("/Games/"));
    tree.setCurrentItem(tree.FindUserItem(clients[3]->Id())); // Eve, of another channel
    window.resize(360, 440);
    window.move(60, 40);
    window.show();
    QTest::qWait(700);
    return window.screen()->grabWindow(window.winId()).save(file) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: all_users_screenshot FILE.png\n");
        return 2;
    }
    return AllUsers(QString::fromLocal8Bit(argv[1]));
}
