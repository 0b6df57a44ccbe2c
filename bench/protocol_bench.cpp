// The cost of one adduser line: the server builds one per receiver and user on every join,
// the client reads all twelve fields of each.

#include <string>

#include <benchmark/benchmark.h>

#include "protocol/Commands.h"
#include "protocol/LineDispatch.h"
#include "protocol/LineFields.h"

namespace {

using namespace parlavox;

// Both benchmarks use this one record, so the line that is read is the same as the line that is
// built. The quotes inside the nickname and status message matter: the line also puts quotes
// around its string values.
void FillUser(CUserRecord& user)
{
    user.SetNickname("Ann \"the\" voice");
    user.SetAddress("192.168.0.5");
    user.SetSoundPort(40001);
    user.SetBandMode(1);
    user.SetFrameSize(320);
    user.SetEncodedFrameSize(28);
    user.SetFramesPerPacket(4);
    user.SetStatusMode(1);
    user.SetStatusMessage("back in five minutes, \"really\"");
}

void BM_BuildAddUser(benchmark::State& state)
{
    CUserRecord user(7);
    FillUser(user);
    // The record is filled before the loop, so an iteration times only building the line and
    // freeing it.
    for (auto _ : state) {
        std::string line = BuildAddUser(user, "/Lobby/My room/", 1);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_BuildAddUser);

void BM_ReadAddUser(benchmark::State& state)
{
    CUserRecord user(7);
    FillUser(user);
    const std::string received = BuildAddUser(user, "/Lobby/My room/", 1);
    for (auto _ : state) {
        const std::string_view line = StripClientTerminator(received);
        int32_t numbers[8] = {};
        // Declared inside the loop so that each iteration starts with empty strings and reuses no
        // capacity from the one before.
        std::string nick, address, channel, statusMessage;
        // The results are joined with &=, which does not short-circuit as && would: all twelve
        // lookups run even after one fails.
        bool found = GetIntField(line, "id", numbers[0]);
        found &= GetStringField(line, "nick", nick);
        found &= GetStringField(line, "address", address);
        found &= GetIntField(line, "soundport", numbers[1]);
        found &= GetStringField(line, "channel", channel);
        found &= GetIntField(line, "bandmode", numbers[2]);
        found &= GetIntField(line, "framesize", numbers[3]);
        found &= GetIntField(line, "encodedframesize", numbers[4]);
        found &= GetIntField(line, "fpp", numbers[5]);
        found &= GetIntField(line, "forward", numbers[6]);
        found &= GetIntField(line, "statusmode", numbers[7]);
        found &= GetStringField(line, "statusmessage", statusMessage);
        if (!found) {
            state.SkipWithError("a field was not found");
            break;
        }
        benchmark::DoNotOptimize(numbers);
        benchmark::DoNotOptimize(statusMessage);
    }
    // Counts the line as built, before StripClientTerminator.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * received.size()));
}
BENCHMARK(BM_ReadAddUser);

} // namespace
