// The server's identity: made once in its folder and read back, the configured pair with its
// chain, the refusals of files that cannot serve, and a reload.

#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "security/Fingerprint.h"
#include "security/ServerIdentity.h"
#include "security/TestCertificates.h"
#include "settings/SettingsTestFolder.h"
#include "support/FailureText.h"

namespace parlavox::test {
namespace {

// Checks how a server identity is made, loaded and refused, using real files under the fixture's
// Folder(). A test writes a certificate and key itself or lets LoadOrCreate make them in
// Generated(), then compares what the load returns with the files. The fingerprint ties the steps
// together: it is computed from the key, so it shows whether two loads gave the same identity even
// when the certificate differs. Refusals are compared as message text with its path, and file
// contents are read before and after where a call must leave them alone.
class ServerIdentityTest : public SettingsTestFolder {
protected:
    std::filesystem::path Generated() const { return Folder() / "state"; }
    std::filesystem::path CertificatePath() const { return Generated() / kServerCertificateFileName; }
    std::filesystem::path KeyFilePath() const { return Generated() / kServerKeyFileName; }
};

bool LooksLikeFingerprint(const std::string& text)
{
    // The whole text must match: 31 pairs of uppercase hex digits each followed by a colon, then a
    // last pair without one, so 32 bytes in 31 * 3 + 2 = 95 characters. Being static, the pattern
    // is compiled once.
    static const std::regex pattern("([0-9A-F]{2}:){31}[0-9A-F]{2}");
    return std::regex_match(text, pattern);
}

TEST_F(ServerIdentityTest, IsMadeOnFirstUseWithPrivateFilesAndReadBackTheSame)
{
    const auto made = CServerIdentity::LoadOrCreate(Generated());
    ASSERT_TRUE(made) << MessageOf(made);
    EXPECT_TRUE(LooksLikeFingerprint(made->Fingerprint())) << made->Fingerprint();
    // Only the owner may enter the folder or read either file, the certificate included.
    EXPECT_EQ(ModeOf(Generated()), 0700u);
    EXPECT_EQ(ModeOf(CertificatePath()), 0600u);
    EXPECT_EQ(ModeOf(KeyFilePath()), 0600u);
    EXPECT_EQ(EVP_PKEY_get_base_id(made->Key()), EVP_PKEY_EC);
    // The bytes are kept because an equal fingerprint would not show a rewrite: a new certificate
    // over the same key has the same fingerprint.
    const std::string certificate = ReadFile(CertificatePath());
    const std::string key = ReadFile(KeyFilePath());

    // With both configured paths empty, LoadServerIdentity turns to the generated folder and must
    // take the reading path there, as the pair already exists.
    const auto again = LoadServerIdentity(ServerIdentityFiles{{}, {}, Generated()});
    ASSERT_TRUE(again) << MessageOf(again);
    EXPECT_EQ(again->Fingerprint(), made->Fingerprint());
    EXPECT_EQ(ReadFile(CertificatePath()), certificate);
    EXPECT_EQ(ReadFile(KeyFilePath()), key);

    // Nothing is left behind by the atomic writes.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Generated()))
        ++files;
    // The two are the certificate and the key, both read by name above, so a third entry could
    // only be a leftover.
    EXPECT_EQ(files, 2u);
}

TEST_F(ServerIdentityTest, MadeByManyAtOnceEachReadsTheOneIdentityThatWasWritten)
{
    constexpr std::size_t kMakers = 6;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        // Each round gets its own folder, so all makers start with nothing on disk and the race is
        // run afresh.
        const std::filesystem::path folder = Folder() / ("state" + std::to_string(round));
        // Sized before the threads start, so each thread fills its own slot and no lock is needed.
        // The optional lets a slot stay empty until its result is there.
        std::vector<std::optional<Result<CServerIdentity>>> made(kMakers);
        // Holds the threads until all six have arrived, so that their calls overlap. A latch
        // cannot be reset, which is why each round makes a new one.
        std::latch start(kMakers);
        std::vector<std::thread> makers;
        for (std::size_t i = 0; i < kMakers; ++i) {
            // The index is copied because the loop goes on changing it; the rest is captured by
            // reference and outlives the threads, which are joined in the same round.
            makers.emplace_back([&, i] {
                start.arrive_and_wait();
                made[i].emplace(CServerIdentity::LoadOrCreate(folder));
            });
        }
        // The slots may be read only after the joins, and a failing ASSERT further down returns
        // from the test, which must not happen while a thread is still joinable.
        for (std::thread& maker : makers)
            maker.join();
        // Read after the race, this is the identity that stayed on disk. A maker that returned its
        // own key after another's had been written would show a different fingerprint.
        const auto onDisk = CServerIdentity::LoadOrCreate(folder);
        ASSERT_TRUE(onDisk) << MessageOf(onDisk);
        for (const auto& identity : made) {
            ASSERT_TRUE(*identity) << MessageOf(*identity);
            EXPECT_EQ((*identity)->Fingerprint(), onDisk->Fingerprint());
        }
    }
}

TEST_F(ServerIdentityTest, AKeyWithoutItsCertificateGetsANewCertificateWithTheSameFingerprint)
{
    const auto made = CServerIdentity::LoadOrCreate(Generated());
    ASSERT_TRUE(made) << MessageOf(made);
    const std::string before = ReadFile(CertificatePath());
    std::filesystem::remove(CertificatePath());

    const auto renewed = CServerIdentity::LoadOrCreate(Generated());
    ASSERT_TRUE(renewed) << MessageOf(renewed);
    EXPECT_EQ(renewed->Fingerprint(), made->Fingerprint());
    // The key stayed, so the fingerprint is the old one, while the differing bytes show that a new
    // certificate was written.
    EXPECT_NE(ReadFile(CertificatePath()), before);
}

TEST_F(ServerIdentityTest, TheFingerprintIsOfTheKeySoARenewedCertificateKeepsIt)
{
    // The pairs separate name from key: "first" and "renewed" share a key under different names,
    // while the last certificate repeats the name "first" over another key. Only the key may
    // decide the fingerprint.
    KeyPointer key = NewKey();
    X509Pointer first = Certificate(key.get(), "first", nullptr, nullptr, false);
    X509Pointer renewed = Certificate(key.get(), "renewed", nullptr, nullptr, false);
    KeyPointer otherKey = NewKey();
    X509Pointer other = Certificate(otherKey.get(), "first", nullptr, nullptr, false);
    EXPECT_EQ(CertificateFingerprint(first.get()), CertificateFingerprint(renewed.get()));
    EXPECT_EQ(CertificateFingerprint(first.get()), KeyFingerprint(key.get()));
    EXPECT_NE(CertificateFingerprint(first.get()), CertificateFingerprint(other.get()));
}

TEST_F(ServerIdentityTest, AConfiguredChainLoadsWithTheServersCertificateFirst)
{
    const CertificateChain chain("DNS:voice.example");
    // ChainPem writes the server's certificate and then the intermediate; the root is not in the
    // file.
    WriteFile(Folder() / "chain.pem", ChainPem(chain));
    WriteFile(Folder() / "key.pem", Pem(chain.serverKey.get()));

    const auto identity =
        LoadServerIdentity(ServerIdentityFiles{Folder() / "chain.pem", Folder() / "key.pem", Generated()});
    ASSERT_TRUE(identity) << MessageOf(identity);
    EXPECT_EQ(identity->Fingerprint(), KeyFingerprint(chain.serverKey.get()));
    // Chain() holds what follows the server's own certificate: two are in the file, so one is
    // left, and it must be the intermediate.
    ASSERT_EQ(identity->Chain().size(), 1u);
    EXPECT_EQ(X509_cmp(identity->Chain().front().get(), chain.middle.get()), 0);
    EXPECT_FALSE(std::filesystem::exists(Generated())) << "a configured pair makes nothing";
}

TEST_F(ServerIdentityTest, FilesThatCannotServeAreRefusedWithASentenceNamingTheFile)
{
    KeyPointer key = NewKey();
    X509Pointer certificate = Certificate(key.get(), "server", nullptr, nullptr, false);
    KeyPointer otherKey = NewKey();
    const std::string goodCertificate = Pem(certificate.get());
    std::string damaged = goodCertificate;
    // The middle of the text lies in the base64 body, and '!' is not a base64 character. The BEGIN
    // and END lines stay whole, so the file still looks like a certificate but cannot be decoded.
    damaged[damaged.size() / 2] = '!';
    const std::string certificateFile = (Folder() / "certificate.pem").string();
    const std::string keyFile = (Folder() / "key.pem").string();
    struct Case {
        const char* name;
        std::string certificate;
        std::string key;
        std::string error;
    };
    // Each case spoils one thing and leaves the other file usable, so the message must name the
    // file at fault. The first expected text stops at the opening bracket, leaving the detail
    // after it open.
    const std::vector<Case> cases = {
        {"damaged certificate", damaged, Pem(key.get()), certificateFile + ": a damaged certificate ("},
        {"no certificate", "hello\n", Pem(key.get()),
         certificateFile + ": no certificate in it (a PEM file with BEGIN CERTIFICATE is expected)"},
        {"key of another certificate", goodCertificate, Pem(otherKey.get()),
         keyFile + ": this key does not belong to the certificate in " + certificateFile},
        {"no key", goodCertificate, goodCertificate,
         keyFile + ": no private key in it (a PEM file with BEGIN PRIVATE KEY is expected)"},
        {"protected key", goodCertificate, Pem(key.get(), "secret"),
         keyFile + ": the key is protected by a passphrase; the server needs it unprotected (mode 0600)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Both files are written anew for every case, so nothing carries over from the one before.
        WriteFile(certificateFile, test.certificate);
        WriteFile(keyFile, test.key);
        const std::string message = MessageOf(CServerIdentity::Load(certificateFile, keyFile));
        // rfind with position 0 matches only at the start, so this is a prefix test: the message
        // may go on after the expected text.
        EXPECT_EQ(message.rfind(test.error, 0), 0u) << message;
    }

    // The key file still holds the passphrase-protected key of the last case, yet the absent
    // certificate is what gets reported.
    EXPECT_EQ(MessageOf(CServerIdentity::Load(Folder() / "absent.pem", keyFile)),
              (Folder() / "absent.pem").string() + ": No such file or directory");
    // Half a configured pair is an error and does not fall back to the generated folder.
    EXPECT_EQ(MessageOf(LoadServerIdentity(ServerIdentityFiles{certificateFile, {}, Generated()})),
              "certificate-file is set without key-file");
}

TEST_F(ServerIdentityTest, AGeneratedCertificateWithoutItsKeyIsNotReplaced)
{
    ASSERT_EQ(MessageOf(CServerIdentity::LoadOrCreate(Generated())), "");
    const std::string certificate = ReadFile(CertificatePath());
    std::filesystem::remove(KeyFilePath());

    // A lost certificate can be made again from its key, but a key cannot be recovered from a
    // certificate. Making a new pair would change the fingerprint, so the call refuses and leaves
    // that decision to the admin.
    EXPECT_EQ(MessageOf(CServerIdentity::LoadOrCreate(Generated())),
              CertificatePath().string() +
                  ": its key server-key.pem is missing; remove the certificate to make a new identity");
    // The refusal must leave the folder as it was: the certificate unchanged and no new key beside
    // it.
    EXPECT_EQ(ReadFile(CertificatePath()), certificate);
    EXPECT_FALSE(std::filesystem::exists(KeyFilePath()));
}

TEST_F(ServerIdentityTest, AFolderThatCannotBeMadeIsSaid)
{
    // A regular file already holds the path, so no folder can be made there whatever rights the
    // test runs with.
    WriteFile(Folder() / "file", "not a folder");
    const std::string message = MessageOf(CServerIdentity::LoadOrCreate(Folder() / "file"));
    EXPECT_NE(message.find((Folder() / "file").string()), std::string::npos) << message;
}

TEST_F(ServerIdentityTest, AReloadTakesTheReplacedPair)
{
    const std::filesystem::path certificateFile = Folder() / "certificate.pem";
    const std::filesystem::path keyFile = Folder() / "key.pem";
    // Both loads use these same paths, so a reload is simply a second call after the files have
    // changed.
    const ServerIdentityFiles files{certificateFile, keyFile, Generated()};
    KeyPointer firstKey = NewKey();
    // The temporary certificate lives until the end of the full expression, so the raw pointer
    // stays valid while Pem reads it.
    WriteFile(certificateFile, Pem(Certificate(firstKey.get(), "server", nullptr, nullptr, false).get()));
    WriteFile(keyFile, Pem(firstKey.get()));
    const auto first = LoadServerIdentity(files);
    ASSERT_TRUE(first) << MessageOf(first);

    KeyPointer secondKey = NewKey();
    WriteFile(certificateFile, Pem(Certificate(secondKey.get(), "server", nullptr, nullptr, false).get()));
    WriteFile(keyFile, Pem(secondKey.get()));
    const auto second = LoadServerIdentity(files);
    ASSERT_TRUE(second) << MessageOf(second);
    EXPECT_EQ(second->Fingerprint(), KeyFingerprint(secondKey.get()));
    // The identity loaded first is still held here, so both can be compared after its files were
    // replaced.
    EXPECT_NE(second->Fingerprint(), first->Fingerprint());
}

} // namespace
} // namespace parlavox::test
