// The window's channel tree when one user joins a channel of N users: the session view takes
// the notice, the tree puts in the user's item, and the event loop runs the tree's layout and
// paint for it, as on the window's thread. BM_JoinRebuildingTheTree builds the whole tree for
// each join instead, for comparison. BM_MoveElsewhere*: on a server that shows everyone, users
// spread over 50 channels (those of other channels known by presence), one of them moves from
// one channel to another, item by item and by a rebuild.

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "client/SessionView.h"
#include "gui/ChannelTree.h"

namespace parlavox {
namespace {

constexpr uint64_t kSession = 3;
constexpr int kMyId = 1;
constexpr int kFirstId = 100;

UserValue User(int id)
{
    UserValue user;
    user.id = id;
    user.nickname = "user " + std::to_string(id);
    user.channelPath = "/";
    return user;
}

// A view logged in to a server whose root holds `users` users besides me, and a tree showing it.
struct BusyTree {
    explicit BusyTree(int users)
    {
        view.Reset(kSession);
        view.Apply(Notice(Connected{"Busy server"}, kSession));
        view.Apply(Notice(Accepted{User(kMyId)}, kSession));
        for (int i = 0; i < users; ++i) {
            view.Apply(Notice(UserAdded{User(kFirstId + 2 * i)}, kSession)); // room for joins between
        }
        tree.resize(360, 480);
        tree.Bind(&view);
        tree.Rebuild();
        tree.show();
        QCoreApplication::processEvents();
    }
    CSessionView view;
    CChannelTree tree;
};

template <bool Rebuilding> void Join(benchmark::State& state)
{
    const int users = static_cast<int>(state.range(0));
    BusyTree busy(users);
    int joins = 0;
    for (auto _ : state) {
        // A user between the others (not only at the end), who leaves again untimed.
        const int id = kFirstId + 2 * (joins++ * 7919 % users) + 1;
        const auto start = std::chrono::steady_clock::now();
        busy.view.Apply(Notice(UserAdded{User(id)}, kSession));
        if (Rebuilding) {
            busy.tree.Rebuild();
        } else {
            busy.tree.UpdateUser(id);
        }
        QCoreApplication::processEvents(); // layout and paint of the change
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        busy.view.Apply(Notice(UserRemoved{User(id)}, kSession));
        busy.tree.UpdateUser(id);
        QCoreApplication::processEvents();
    }
}

constexpr int kChannels = 50;

std::string ChannelPath(int channel)
{
    return "/channel " + std::to_string(channel) + "/";
}

UserValue Elsewhere(int id, int channel)
{
    UserValue user = User(id);
    user.channelPath = ChannelPath(channel);
    return user;
}

// A view of a server with `users` users besides me, spread over kChannels channels (me in the
// root, alone), the others known by presence; the tree shows it with every folder open.
struct SpreadTree {
    explicit SpreadTree(int users)
    {
        view.Reset(kSession);
        view.Apply(Notice(Connected{"Busy server", "allusers"}, kSession));
        view.Apply(Notice(Accepted{User(kMyId)}, kSession));
        ChannelsAdded added;
        for (int c = 0; c < kChannels; ++c) {
            ChannelValue channel;
            channel.path = ChannelPath(c);
            added.channels.push_back(channel);
        }
        view.Apply(Notice(added, kSession));
        for (int i = 0; i < users; ++i) {
            view.Apply(Notice(PresenceChanged{Elsewhere(kFirstId + i, i % kChannels)}, kSession));
        }
        tree.resize(360, 480);
        tree.Bind(&view);
        tree.Rebuild();
        tree.expandAll();
        tree.show();
        QCoreApplication::processEvents();
    }
    CSessionView view;
    CChannelTree tree;
};

template <bool Rebuilding> void MoveElsewhere(benchmark::State& state)
{
    const int users = static_cast<int>(state.range(0));
    SpreadTree spread(users);
    int moves = 0;
    for (auto _ : state) {
        const int index = moves++ * 7919 % users;
        const int id = kFirstId + index;
        const auto start = std::chrono::steady_clock::now();
        spread.view.Apply(Notice(PresenceChanged{Elsewhere(id, (index + 1) % kChannels)}, kSession));
        if (Rebuilding) {
            spread.tree.Rebuild();
        } else {
            spread.tree.UpdateUser(id);
        }
        QCoreApplication::processEvents();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        spread.view.Apply(
            Notice(PresenceChanged{Elsewhere(id, index % kChannels)}, kSession)); // back, untimed
        spread.tree.UpdateUser(id);
        QCoreApplication::processEvents();
    }
}

void BM_MoveElsewhereUpdatingOneItem(benchmark::State& state)
{
    MoveElsewhere<false>(state);
}
void BM_MoveElsewhereRebuildingTheTree(benchmark::State& state)
{
    MoveElsewhere<true>(state);
}

BENCHMARK(BM_MoveElsewhereUpdatingOneItem)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveElsewhereRebuildingTheTree)->Arg(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JoinUpdatingOneItem(benchmark::State& state)
{
    Join<false>(state);
}
void BM_JoinRebuildingTheTree(benchmark::State& state)
{
    Join<true>(state);
}

BENCHMARK(BM_JoinUpdatingOneItem)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JoinRebuildingTheTree)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace parlavox

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
