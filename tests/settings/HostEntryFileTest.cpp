/*
 * Checks reading one host entry from an XML file, in two steps that must run in order: Load parses
 * the file, then ReadHostEntry copies the first host of the first element into a caller's struct.
 * The fixture writes the text to a file and loads it into a shared reader object. Failures of both
 * steps are compared as full message texts, line numbers included, so a change of wording or of
 * the line counting shows up here.
 */
#include "settings/HostEntryFile.h"

#include "SettingsTestFolder.h"
#include "support/FailureText.h"

#include <functional>
#include <sys/stat.h>
#include <vector>

namespace parlavox::test {
namespace {

class HostEntryFileTest : public SettingsTestFolder {
protected:
    // Loads `content` from a host file; the load result.
    Result<void> Load(const std::string& content)
    {
        const std::filesystem::path path = Folder() / "host.xml";
        WriteFile(path, content);
        return m_file.Load(path);
    }

    CHostEntryFile m_file;
};

TEST_F(HostEntryFileTest, AHostInAFirstElementOfAnyNameIsRead)
{
    ASSERT_TRUE(Load(
        "<?xml version=\"1.0\" ?>\n<anything><host name=\"Club\"><address>club.example</address>"
        "<password>a&amp;b</password><port>10300</port><soundport>10301</soundport>"
        "<fingerprint>3fa0112233445566778899aabbccddeeff00112233445566778899aabbccddee</fingerprint></host>"
        "<host name=\"Second\"><address>b</address><password/><port>1</port><soundport>2</soundport>"
        "</host></anything>"));
    EXPECT_FALSE(m_file.HasError());
    HostEntry entry;
    ASSERT_TRUE(m_file.ReadHostEntry(entry));
    // The second host is ignored. The fingerprint is given as 64 lower-case hex digits and comes
    // back in the written form, upper-case pairs joined by colons, and "&amp;" is decoded to "&".
    EXPECT_EQ(entry, (HostEntry{"Club", "club.example", "a&b", 10300, 10301,
                                "3F:A0:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:"
                                "77:88:99:AA:BB:CC:DD:EE"}));
}

TEST_F(HostEntryFileTest, AnEmptyPortIsValidAndReadsZero)
{
    // A fingerprint that is none is ignored like any other element the entry does not use.
    ASSERT_TRUE(Load("<parlavox><host><address>h</address><password></password><port></port>"
                     "<soundport>10301</soundport><fingerprint>3F:A0</fingerprint></host></parlavox>"));
    // Filled with other values first, so the comparison shows that a missing name attribute clears
    // the name and an empty port writes 0 instead of leaving 5.
    HostEntry entry{"old", "", "", 5, 6};
    ASSERT_TRUE(m_file.ReadHostEntry(entry));
    EXPECT_EQ(entry, (HostEntry{"", "h", "", 0, 10301}));
}

TEST_F(HostEntryFileTest, AMissingChildMakesTheEntryInvalidNamingTheChild)
{
    ASSERT_TRUE(Load("<parlavox><host name=\"n\"><address>h</address><password>p</password>"
                     "<port>1</port></host></parlavox>"));
    HostEntry entry{"", "", "", 5, 6};
    const Result<void> read = m_file.ReadHostEntry(entry);
    EXPECT_EQ(entry.name, "n");
    EXPECT_EQ(entry.address, "h");
    // The file does hold port 1, yet the caller's 5 stays: with one child missing, neither port is
    // written, although name and address already are.
    EXPECT_EQ(entry.port, 5);
    EXPECT_EQ(entry.soundport, 6);
    // HasError speaks of the XML alone. The file is well-formed, so the missing child shows up
    // just in the result of ReadHostEntry.
    EXPECT_FALSE(m_file.HasError());
    EXPECT_EQ(MessageOf(read), "not a host entry: the <host> on line 1 has no <soundport> element");
}

TEST_F(HostEntryFileTest, AHostThatIsNotInTheFirstElementDoesNotCount)
{
    ASSERT_TRUE(Load("<parlavox><other/></parlavox>"));
    HostEntry entry;
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
    // The search does not descend: a complete host one level deeper, inside <inner>, is still no
    // entry.
    ASSERT_TRUE(Load("<parlavox><inner><host><address>h</address><password/><port>1</port>"
                     "<soundport>2</soundport></host></inner></parlavox>"));
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
}

TEST_F(HostEntryFileTest, BrokenXmlSaysWhatIsWrongAndOnWhichLine)
{
    EXPECT_EQ(MessageOf(Load("<parlavox>\n<host>\n<address>h</address>\n</parlavox>\n")),
              "not an XML file: line 2: an element is closed by the end tag of another");
    EXPECT_TRUE(m_file.HasError());
    HostEntry entry;
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
}

// A host file comes from a path someone else names: what is not a regular file, not XML, not a
// host entry or holds a value past its bound is refused, without blocking, with its cause.
TEST_F(HostEntryFileTest, AFileThatCannotBeUsedSaysWhy)
{
    const std::string host = "<host name=\"n\">\n<address>h</address>\n<password>p</password>\n<port>1</port>"
                             "\n<soundport>2</soundport>\n</host>";
    // Swaps one piece of the valid entry for another value. `from` must occur in the text, since
    // replace() throws when find() returns npos. The line breaks fix the lines that the messages
    // name: host 2, address 3, password 4, port 5, soundport 6.
    const auto withValue = [&host](const std::string& from, const std::string& to) {
        std::string text = "<parlavox>\n" + host + "</parlavox>";
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* name;
        // Prepares the case and returns the path to load, which need not be the one passed in: the
        // folder and /dev/zero cases ignore it.
        std::function<std::filesystem::path(const std::filesystem::path& file)> make;
        std::string error;
    };
    const auto write = [this](std::string content) {
        // `content` is captured by value because the returned function runs later, when the
        // parameter of `write` is gone.
        return [this, content](const std::filesystem::path& file) {
            WriteFile(file, content);
            return file;
        };
    };
    // The bounds are hit by one: 1025 bytes against 1024 for the password, 256 against 255 for
    // address and name. The 1 MiB password is reported by file size, not by the password's own
    // bound, so the size check comes first.
    const std::vector<Case> cases = {
        {"missing", [](const std::filesystem::path& file) { return file; }, "No such file or directory"},
        {"FIFO",
         [](const std::filesystem::path& file) {
             EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
             return file;
         },
         "not a regular file (a FIFO)"},
        {"folder", [this](const std::filesystem::path&) { return Folder(); },
         "not a regular file (a directory)"},
        {"/dev/zero", [](const std::filesystem::path&) { return std::filesystem::path("/dev/zero"); },
         "not a regular file (a character device)"},
        {"huge", write(withValue("<password>p", "<password>" + std::string(1024 * 1024, 'p'))),
         "larger than 64 KiB"},
        {"empty", write(""), "not an XML file: the file holds no element"},
        {"NUL bytes", write(std::string(300, '\0')),
         "not an XML file: line 1: a NUL byte (what a crash can leave in a file)"},
        {"text", write("address=h\nport=1\n"), "not an XML file: line 1: text that is not well-formed XML"},
        {"no host", write("<?xml version=\"1.0\" ?>\n<parlavox>\n<hosting/>\n</parlavox>"),
         "not a host entry: <parlavox> on line 2 holds no <host> element"},
        {"long password", write(withValue("<password>p", "<password>" + std::string(1025, 'p'))),
         "the <password> on line 4 is longer than 1024 bytes"},
        {"long address", write(withValue("<address>h", "<address>" + std::string(256, 'h'))),
         "the <address> on line 3 is longer than 255 bytes"},
        {"long name", write(withValue("name=\"n", "name=\"" + std::string(256, 'n'))),
         "the name of the <host> on line 2 is longer than 255 bytes"},
        {"port", write(withValue("<port>1", "<port>70000")),
         "the <port> on line 5 is not a port number from 0 to 65535"},
        {"sound port", write(withValue("<soundport>2", "<soundport>-1")),
         "the <soundport> on line 6 is not a port number from 0 to 65535"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Appending the absolute name "/dev/zero.xml" would drop Folder() from the path; this does
        // no harm, as that case does not use its argument.
        const std::filesystem::path file = test.make(Folder() / (std::string(test.name) + ".xml"));
        HostEntry entry;
        // One reader object serves all cases, so a Load must not carry an error or a document over
        // from the case before.
        Result<void> read = m_file.Load(file);
        if (read) {
            read = m_file.ReadHostEntry(entry);
        }
        EXPECT_EQ(MessageOf(read), test.error);
    }
    // The counterpart to the refused 70000: 65535 is the highest port and is accepted, here by a
    // reader that has just failed many times.
    WriteFile(Folder() / "good.xml", withValue("<port>1", "<port>65535"));
    HostEntry entry;
    ASSERT_TRUE(m_file.Load(Folder() / "good.xml"));
    const Result<void> read = m_file.ReadHostEntry(entry);
    EXPECT_TRUE(read) << MessageOf(read);
    EXPECT_EQ(entry, (HostEntry{"n", "h", "p", 65535, 2}));
}

} // namespace
} // namespace parlavox::test
