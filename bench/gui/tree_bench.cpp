// The window's channel tree when one user joins a channel of N users: the session view takes
// the notice, the tree puts in the user's item, and the event loop runs the tree's layout and
// paint for it, as on the window's thread. BM_JoinRebuildingTheTree builds the whole tree for
// each join instead, for comparison.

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
