// The sealed voice datagram and the replay window under arbitrary input. The first byte picks:
//   0: the rest is a received datagram: it never opens (nobody without the key can seal one)
//      and nothing crashes;
//   1: the rest starts with a payload length and payload, sealed with the test key, then pairs
//      (position, mask) changed in it: it opens, with the same payload, exactly when no byte
//      outside the recipient field changed;
//   2: the rest is a series of counters relative to the highest so far: the replay window
//      says what a plain set of every counter taken says;
//   3: the rest is a fingerprint as someone wrote it: a parsed one parses to itself;
//   4: the rest is a voicekey or registrationkey line as a server might send it: a line that
//      is read builds again into one that reads the same.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "security/Fingerprint.h"
#include "security/ReplayWindow.h"
#include "security/VoiceKeyLines.h"
#include "security/VoiceSeal.h"

namespace {

using namespace parlavox;

constexpr uint16_t kSender = 3;

const VoiceKey& TestKey()
{
    static const VoiceKey key = [] {
        VoiceKey bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        return bytes;
    }();
    return key;
}

void Received(std::span<const uint8_t> bytes)
{
    CVoiceOpener opener(kSender);
    opener.SetKey(0, TestKey());
    OpenedVoice voice;
    if (opener.Open(bytes, voice) == OpenOutcome::Opened)
        std::abort();
    // Every sealed type, read as it arrived: none opens either.
    static constexpr std::array<uint8_t, 3> kDelivered{SOUND_VOICE_SEALED, SOUND_REGISTER_SEALED,
                                                       SOUND_VARIABLE_SEALED};
    std::vector<uint8_t> plaintext(bytes.size());
    std::size_t length = 0;
    uint64_t counter = 0;
    if (opener.OpenAs(kDelivered, bytes, plaintext, length, counter) == OpenOutcome::Opened)
        std::abort();
    const auto sender = SealedDatagramSender(bytes);
    if (SealedDatagramRecipient(bytes) && !sender)
        std::abort();
}

void Changed(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return;
    const std::size_t length = bytes[0] % (MAX_VOICE_PAYLOAD + 1);
    bytes = bytes.subspan(1);
    if (bytes.size() < length)
        return;
    const std::span<const uint8_t> payload = bytes.first(length);
    bytes = bytes.subspan(length);
    CVoiceSealer sealer(kSender);
    sealer.SetKey(0, TestKey());
    auto sealed = sealer.Seal(payload);
    if (!sealed)
        std::abort();
    const SealedDatagram genuine = *sealed;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        (*sealed)[bytes[i] % SEALED_DATAGRAM_SIZE] ^= bytes[i + 1];
    // A byte changed twice may be back as it was; only what differs at the end counts.
    bool checkedByteChanged = false;
    for (std::size_t at = 0; at < SEALED_DATAGRAM_SIZE; ++at)
        checkedByteChanged = checkedByteChanged || (at != 4 && at != 5 && (*sealed)[at] != genuine[at]);
    CVoiceOpener opener(kSender);
    opener.SetKey(0, TestKey());
    OpenedVoice voice;
    const OpenOutcome outcome = opener.Open(*sealed, voice);
    if (outcome == OpenOutcome::Opened) {
        if (voice.length != length || !std::equal(payload.begin(), payload.end(), voice.payload.begin()))
            std::abort();
    } else if (!checkedByteChanged) {
        std::abort();
    }
}

void Window(std::span<const uint8_t> bytes)
{
    CReplayWindow window;
    std::set<uint64_t> taken;
    uint64_t highest = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
        const unsigned step = (bytes[i] | (bytes[i + 1] << 8)) % 300;
        const uint64_t counter = (bytes[i + 2] & 1) ? highest + step : (highest >= step ? highest - step : 0);
        CReplayWindow::Verdict expected = CReplayWindow::Verdict::New;
        if (!taken.empty() && counter <= highest) {
            if (highest - counter >= CReplayWindow::kSize)
                expected = CReplayWindow::Verdict::TooOld;
            else if (taken.count(counter) != 0)
                expected = CReplayWindow::Verdict::Replayed;
        }
        if (window.Check(counter) != expected)
            std::abort();
        if (expected == CReplayWindow::Verdict::New && (bytes[i + 2] & 2) == 0) {
            window.Accept(counter);
            taken.insert(counter);
            highest = std::max(highest, counter);
        }
    }
}

void Written(std::span<const uint8_t> bytes)
{
    const std::string text(bytes.begin(), bytes.end());
    const auto parsed = ParseFingerprint(text);
    if (parsed && (parsed->size() != FINGERPRINT_TEXT_SIZE || ParseFingerprint(*parsed) != parsed))
        std::abort();
}

void KeyLines(std::span<const uint8_t> bytes)
{
    const std::string line(bytes.begin(), bytes.end());
    if (const auto grant = ParseVoiceKey(line)) {
        const auto again = ParseVoiceKey(BuildVoiceKey(*grant));
        if (!again || again->senderId != grant->senderId || again->generation != grant->generation ||
            again->key != grant->key)
            std::abort();
    }
    if (const auto key = ParseRegistrationKey(line)) {
        if (ParseRegistrationKey(BuildRegistrationKey(*key)) != key)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        Received(rest);
        break;
    case 1:
        Changed(rest);
        break;
    case 2:
        Window(rest);
        break;
    case 3:
        Written(rest);
        break;
    default:
        KeyLines(rest);
        break;
    }
    return 0;
}
