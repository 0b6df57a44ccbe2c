// Voice sealed per datagram: what opens, and everything that must not (tampered bytes, replays,
// counters past the window, an old key after a rekey, short or random input), never a crash.

#include <gtest/gtest.h>

#include <sodium.h>

#include <numeric>
#include <vector>

#include "security/VoiceSeal.h"

namespace parlavox {
namespace {

// Seals voice with one object, opens it with another, and checks the outcome of each attempt. Most
// tests use a SealedPair, whose two ends share a sender id, a key and a generation; every sealed
// datagram takes the next counter, and the opener remembers which counters it has accepted. The
// order of calls therefore matters: the same bytes can open once and be a replay the next time.
// Several tests open the genuine datagram last, to show that the refusals before it left the
// opener's state alone.
constexpr uint16_t kSender = 7;

// Counts upwards from `first` and wraps after 255: size 3 gives 1, 2, 3, and from 1 the 256th byte
// is 0.
std::vector<uint8_t> Payload(std::size_t size, uint8_t first = 1)
{
    std::vector<uint8_t> payload(size);
    std::iota(payload.begin(), payload.end(), first);
    return payload;
}

// A failure is recorded without stopping the test, and an empty key is returned so that the caller
// has something to go on with.
VoiceKey NewKey()
{
    const Result<VoiceKey> key = NewVoiceKey();
    EXPECT_TRUE(key) << (key ? "" : key.GetFailure().message);
    return key ? *key : VoiceKey{};
}

// A sealer and an opener that agree on everything. The key is made by its member initialiser, so
// it is ready when the constructor body hands it to both.
struct SealedPair {
    CVoiceSealer sealer{kSender};
    CVoiceOpener opener{kSender};
    VoiceKey key = NewKey();
    explicit SealedPair(uint16_t generation = 1)
    {
        sealer.SetKey(generation, key);
        opener.SetKey(generation, key);
    }
    SealedDatagram Seal(std::size_t size = 128)
    {
        const auto sealed = sealer.Seal(Payload(size));
        EXPECT_TRUE(sealed);
        // EXPECT does not return, so a failed seal yields an empty datagram here and not a read of
        // an empty optional.
        return sealed.value_or(SealedDatagram{});
    }
    OpenOutcome Open(std::span<const uint8_t> bytes)
    {
        OpenedVoice voice;
        return opener.Open(bytes, voice);
    }
};

TEST(VoiceSealTest, AKeyIsRandomAndNoneIsMadeWhenLibsodiumDoesNotStart)
{
    const VoiceKey first = NewKey();
    EXPECT_NE(first, VoiceKey{});
    EXPECT_NE(first, NewKey());

    // The function that starts libsodium is passed in, so a failed start can be played out; -1 is
    // what sodium_init returns on failure.
    const Result<VoiceKey> refused = NewVoiceKey([] { return -1; });
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.GetFailure().message.find("libsodium"), std::string::npos);
}

TEST(VoiceSealTest, APayloadOpensAsItWasSealedAtEverySize)
{
    SealedPair pair;
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{70}, std::size_t{128}, MAX_VOICE_PAYLOAD}) {
        SCOPED_TRACE(size);
        // The first byte follows the size, so the payloads differ in content as well as length and
        // a result left from the previous size would not pass.
        const std::vector<uint8_t> payload = Payload(size, static_cast<uint8_t>(size));
        const auto sealed = pair.sealer.Seal(payload);
        ASSERT_TRUE(sealed);
        OpenedVoice voice;
        ASSERT_EQ(pair.opener.Open(*sealed, voice), OpenOutcome::Opened);
        EXPECT_EQ(std::vector<uint8_t>(voice.Payload().begin(), voice.Payload().end()), payload);
    }
    EXPECT_FALSE(pair.sealer.Seal(Payload(MAX_VOICE_PAYLOAD + 1))) << "too long for a datagram";
}

TEST(VoiceSealTest, TheDatagramShowsNeitherThePayloadNorItsLength)
{
    SealedPair pair;
    const std::vector<uint8_t> payload(128, 0xAB);
    const SealedDatagram small = *pair.sealer.Seal(std::vector<uint8_t>(10, 0xAB));
    const SealedDatagram large = *pair.sealer.Seal(payload);
    // 10 and 128 bytes of voice give datagrams of one size, so the length on the wire says nothing
    // about the payload.
    EXPECT_EQ(small.size(), large.size());
    // Looks for the first eight payload bytes. A run that long is practically impossible by chance
    // in encrypted bytes, so finding it would mean the payload was sent as it is.
    const auto run = std::search(large.begin(), large.end(), payload.begin(), payload.begin() + 8);
    EXPECT_EQ(run, large.end()) << "the voice travels in the clear";
}

TEST(VoiceSealTest, TheCounterNumbersThePacketsAndTheRelayedFormOpens)
{
    SealedPair pair;
    pair.Seal();
    // The second datagram sealed, so it carries counter 1 and the sealer's next is 2.
    SealedDatagram forwarded = pair.Seal();
    EXPECT_EQ(SealedDatagramSender(forwarded), kSender);
    MakeSealedForward(forwarded, 9);
    EXPECT_EQ(forwarded[0], SOUND_VOICE_SEALED_FORWARD);
    EXPECT_EQ(SealedDatagramSender(forwarded), kSender);
    // Neither relabelling is given the key, so the tag stays as the sealer made it and must still
    // match once the type is back in its delivered form.
    MakeRelayedSealedVoice(forwarded);
    OpenedVoice voice;
    ASSERT_EQ(pair.opener.Open(forwarded, voice), OpenOutcome::Opened);
    EXPECT_EQ(voice.counter, 1u);
    EXPECT_EQ(voice.packetNumber, 1u);
    EXPECT_EQ(pair.sealer.NextCounter(), 2u);
}

// The other sealed types share the header, nonce and associated data: each opens as itself (a
// forward as the type it is relayed as) and as nothing else, and a size outside its bounds is
// neither sealed nor opened.
TEST(VoiceSealTest, EverySealedTypeOpensAsItselfOnly)
{
    struct Case {
        uint8_t type;
        std::size_t plaintext;
        bool seals;
    };
    // The first three types take exactly one plaintext size, so 64 bytes are refused for
    // SOUND_VOICE_SEALED. The variable types take from 0 up to their maximum, and one byte more is
    // refused. SOUND_VOICE is not a sealed type at all.
    const Case cases[] = {
        {SOUND_VOICE_SEALED, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD, true},
        {SOUND_VOICE_SEALED_FORWARD, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD, true},
        {SOUND_REGISTER_SEALED, SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD, true},
        {SOUND_VARIABLE_SEALED, 0, true},
        {SOUND_VARIABLE_SEALED, 64, true},
        {SOUND_VARIABLE_SEALED_FORWARD, MAX_SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD, true},
        {SOUND_VARIABLE_SEALED, MAX_SEALED_DATAGRAM_SIZE - SEALED_OVERHEAD + 1, false},
        {SOUND_VOICE_SEALED, 64, false},
        {SOUND_VOICE, 64, false},
    };
    // The types an opener may be asked for. The forward types are missing because a forward is
    // relabelled before it is opened.
    const std::array<uint8_t, 3> delivered{SOUND_VOICE_SEALED, SOUND_REGISTER_SEALED, SOUND_VARIABLE_SEALED};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int{c.type} << ", " << c.plaintext << " bytes");
        SealedPair pair;
        const std::vector<uint8_t> plaintext = Payload(c.plaintext, 3);
        // Larger than any sealed datagram, so a refusal below cannot come from a lack of room.
        std::vector<uint8_t> datagram(MAX_SEALED_DATAGRAM_SIZE + 64);
        const auto size = pair.sealer.SealAs(c.type, 9, plaintext, datagram);
        ASSERT_EQ(size.has_value(), c.seals);
        if (!size)
            continue;
        datagram.resize(*size);
        EXPECT_EQ(SealedDatagramSender(datagram), kSender);
        // Only a forward names a recipient, and a forward is a type whose delivered type differs
        // from its own.
        EXPECT_EQ(SealedDatagramRecipient(datagram).has_value(), c.type != SealedDeliveredType(c.type));
        MakeRelayedSealedVoice(datagram);
        std::vector<uint8_t> opened(datagram.size());
        std::size_t length = 0;
        uint64_t counter = 0;
        // Relabelled as another type (before the genuine one is taken): the associated data
        // no longer match.
        for (const uint8_t as : delivered) {
            if (as == datagram[0])
                continue;
            std::vector<uint8_t> relabelled = datagram;
            relabelled[0] = as;
            // OpenAs takes the list of types it may accept; a list of one asks for exactly this
            // type.
            const std::array<uint8_t, 1> only{as};
            EXPECT_NE(pair.opener.OpenAs(only, relabelled, opened, length, counter), OpenOutcome::Opened);
        }
        for (const uint8_t as : delivered) {
            const std::array<uint8_t, 1> only{as};
            EXPECT_EQ(pair.opener.OpenAs(only, datagram, opened, length, counter) == OpenOutcome::Opened,
                      as == SealedDeliveredType(c.type))
                << "opened as " << int{as};
        }
        // Checked after the whole loop: the attempts that follow the successful one use the same
        // buffer and length, and being refused they must leave both as they were.
        EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(length)),
                  plaintext);
    }
}

TEST(VoiceSealTest, AnyByteChangedFailsAndDoesNotSpoilTheGenuineDatagram)
{
    SealedPair pair;
    const SealedDatagram genuine = pair.Seal();
    for (std::size_t at = 0; at < genuine.size(); ++at) {
        // The recipient is the server's business (it changes on the way through the relay).
        if (at == 4 || at == 5)
            continue;
        SealedDatagram changed = genuine;
        // Flips one bit in each byte in turn, so the header, the nonce, the encrypted part and the
        // tag are all covered.
        changed[at] ^= 0x01;
        EXPECT_NE(pair.Open(changed), OpenOutcome::Opened) << "byte " << at;
    }
    // Had a changed copy been able to mark the counter as used, the genuine datagram would now be
    // a replay.
    EXPECT_EQ(pair.Open(genuine), OpenOutcome::Opened);
}

TEST(VoiceSealTest, ReplaysAndCountersPastTheWindowFailWhileReorderingWithinItOpens)
{
    SealedPair pair;
    std::vector<SealedDatagram> sent;
    // The counters run from 0 to 199 in order, so an index into `sent` is also the packet's
    // counter.
    for (int i = 0; i < 200; ++i)
        sent.push_back(pair.Seal(20));
    struct Step {
        std::size_t packet;
        OpenOutcome outcome;
    };
    // The steps share one opener and depend on their order. The window covers the highest counter
    // opened and the 127 before it: after 150 the oldest allowed is 23, after 199 it is 72. So 150
    // is then still known as a replay, while 5, though opened earlier, is reported as too old.
    const std::vector<Step> steps = {
        {0, OpenOutcome::Opened},   {0, OpenOutcome::Replayed},
        {5, OpenOutcome::Opened},   {3, OpenOutcome::Opened}, // late, within the window
        {3, OpenOutcome::Replayed}, {150, OpenOutcome::Opened},
        {23, OpenOutcome::Opened}, // 127 behind: the window's last place
        {22, OpenOutcome::TooOld}, // 128 behind
        {5, OpenOutcome::TooOld},  // taken, and now past the window as well
        {199, OpenOutcome::Opened}, {150, OpenOutcome::Replayed},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.packet);
        EXPECT_EQ(pair.Open(sent[step.packet]), step.outcome);
    }
}

TEST(VoiceSealTest, TheSameKeyHandedOverAgainKeepsItsReplayWindow)
{
    SealedPair pair;
    const SealedDatagram first = pair.Seal();
    EXPECT_EQ(pair.Open(first), OpenOutcome::Opened);
    // The same generation and key as before. If SetKey cleared the window here, every datagram
    // recorded so far could be played back once more.
    pair.opener.SetKey(1, pair.key);
    EXPECT_EQ(pair.Open(first), OpenOutcome::Replayed);
}

TEST(VoiceSealTest, AForgedDatagramDoesNotMoveTheWindow)
{
    SealedPair pair;
    const SealedDatagram first = pair.Seal();
    SealedDatagram forged = first;
    forged[15] = 0x40; // a counter far ahead, with a tag that cannot match
    EXPECT_EQ(pair.Open(forged), OpenOutcome::Forged);
    // Had the forged counter moved the window, this genuine datagram, whose counter is 0, would be
    // too old.
    EXPECT_EQ(pair.Open(first), OpenOutcome::Opened);
}

TEST(VoiceSealTest, AfterARekeyTheOldKeyOpensNothingAndTheNewOneDoes)
{
    SealedPair pair;
    const SealedDatagram before = pair.Seal();
    SealedDatagram late = pair.Seal(); // sealed before the rekey, arriving after it

    const VoiceKey next = NewKey();
    pair.sealer.SetKey(2, next);
    // The opener keeps no earlier key, so a datagram of generation 1 is turned away by its number
    // alone, as UnknownKey.
    pair.opener.SetKey(2, next);
    const SealedDatagram after = pair.Seal();
    EXPECT_EQ(pair.Open(before), OpenOutcome::UnknownKey);
    EXPECT_EQ(pair.Open(after), OpenOutcome::Opened);
    EXPECT_EQ(pair.Open(late), OpenOutcome::UnknownKey);
    // The generation now finds a key, so the refusal moves on to the tag check and becomes Forged.
    late[6] = 2; // claims the new generation: the new key does not open it
    EXPECT_EQ(pair.Open(late), OpenOutcome::Forged);

    // Who left keeps the old key: what is said afterwards does not open for him, whatever
    // generation he claims for it.
    CVoiceOpener left(kSender);
    // The old key is filed under the new generation, so the number matches and only the key itself
    // is wrong.
    left.SetKey(2, pair.key);
    OpenedVoice voice;
    EXPECT_EQ(left.Open(after, voice), OpenOutcome::Forged);
}

TEST(VoiceSealTest, ShortWrongOrRandomInputIsRefusedWithoutHarm)
{
    SealedPair pair;
    const SealedDatagram genuine = pair.Seal();
    CVoiceOpener otherSender(kSender + 1);
    otherSender.SetKey(1, NewKey());
    OpenedVoice voice;
    // Another sender's datagram is Malformed and not Forged, although the keys differ as well: the
    // sender is checked before the tag.
    EXPECT_EQ(otherSender.Open(genuine, voice), OpenOutcome::Malformed);
    CVoiceOpener noKey(kSender);
    EXPECT_EQ(noKey.Open(genuine, voice), OpenOutcome::UnknownKey);

    // Runs through every length from empty to one byte too long, leaving out the one that is
    // right.
    for (std::size_t size = 0; size <= SEALED_DATAGRAM_SIZE + 1; ++size) {
        if (size == SEALED_DATAGRAM_SIZE)
            continue;
        std::vector<uint8_t> bytes(size);
        // The bytes are a genuine prefix, so only the length is wrong. The min matters for the
        // last size, which is one longer than the source; its final byte stays 0.
        std::copy_n(genuine.begin(), std::min(size, genuine.size()), bytes.begin());
        EXPECT_EQ(pair.Open(bytes), OpenOutcome::Malformed) << size;
        EXPECT_FALSE(SealedDatagramSender(bytes)) << size;
    }
    SealedDatagram plainType = genuine;
    plainType[0] = SOUND_VOICE;
    EXPECT_EQ(pair.Open(plainType), OpenOutcome::Malformed);

    for (int round = 0; round < 2000; ++round) {
        SealedDatagram random{};
        randombytes_buf(random.data(), random.size());
        // Even rounds keep the genuine first eight bytes, so that random input also reaches the
        // later checks; odd rounds are random from the first byte.
        if (round % 2 == 0) {
            std::copy_n(genuine.begin(), 8, random.begin()); // a header that passes the first checks
        }
        // The exact outcome is left open, since random bytes may fail at different checks.
        EXPECT_NE(pair.Open(random), OpenOutcome::Opened);
    }
    // This datagram has not been opened by this pair before, so opening now shows that no refusal
    // above used up its counter or moved the window.
    EXPECT_EQ(pair.Open(genuine), OpenOutcome::Opened);
}

} // namespace
} // namespace parlavox
