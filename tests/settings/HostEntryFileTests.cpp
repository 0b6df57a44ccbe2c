/*
 * Checks the host file reader through plain true or false results, with the cause of a failure
 * taken from GetErrorText. A test writes XML to a file, loads it into the fixture's reader and
 * then asks for the first host in the first element. HasError and GetErrorText describe the
 * parsing, so an entry that is merely incomplete leaves them without an error.
 */
#include "settings/HostEntryFile.h"

#include "SettingsTestFolder.h"

namespace parlavox::test {
namespace {

class HostEntryFileTest : public SettingsTestFolder {
protected:
    // Loads `content` from a host file; the load result.
    bool Load(const std::string& content)
    {
        const std::filesystem::path path = Folder() / "host.xml";
        WriteFile(path, content);
        return m_file.Load(path);
    }

    CHostEntryFile m_file;
};

TEST_F(HostEntryFileTest, AHostInAFirstElementOfAnyNameIsRead)
{
    ASSERT_TRUE(
        Load("<?xml version=\"1.0\" ?>\n<anything><host name=\"Club\"><address>club.example</address>"
             "<password>a&amp;b</password><port>10300</port><soundport>10301</soundport></host>"
             "<host name=\"Second\"><address>b</address><password/><port>1</port><soundport>2</soundport>"
             "</host></anything>"));
    EXPECT_FALSE(m_file.HasError());
    HostEntry entry;
    ASSERT_TRUE(m_file.ReadHostEntry(entry));
    EXPECT_EQ(entry, (HostEntry{"Club", "club.example", "a&b", 10300, 10301}));
}

TEST_F(HostEntryFileTest, AnEmptyPortIsValidAndReadsZero)
{
    ASSERT_TRUE(Load("<parlavox><host><address>h</address><password></password><port></port>"
                     "<soundport>10301</soundport></host></parlavox>"));
    // The old name and the ports 5 and 6 are there to be overwritten: no name attribute gives an
    // empty name, and an empty <port> gives 0.
    HostEntry entry{"old", "", "", 5, 6};
    ASSERT_TRUE(m_file.ReadHostEntry(entry));
    EXPECT_EQ(entry, (HostEntry{"", "h", "", 0, 10301}));
}

TEST_F(HostEntryFileTest, AMissingChildMakesTheEntryInvalidWithAnEmptyDescription)
{
    ASSERT_TRUE(Load("<parlavox><host name=\"n\"><address>h</address><password>p</password>"
                     "<port>1</port></host></parlavox>"));
    HostEntry entry{"", "", "", 5, 6};
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
    EXPECT_EQ(entry.name, "n");
    EXPECT_EQ(entry.address, "h");
    // Name and address are copied even though the read fails, but the ports stay at 5 and 6,
    // although the file has a <port> of 1.
    EXPECT_EQ(entry.port, 5);
    EXPECT_EQ(entry.soundport, 6);
    EXPECT_FALSE(m_file.HasError());
    // With no parse error the description is empty and row and column are 0, so a caller that
    // shows this text gets no cause for the refused entry.
    EXPECT_EQ(m_file.GetErrorText(), " Row: 0, Column: 0");
}

TEST_F(HostEntryFileTest, AHostThatIsNotInTheFirstElementDoesNotCount)
{
    ASSERT_TRUE(Load("<parlavox><other/></parlavox>"));
    HostEntry entry;
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
    ASSERT_TRUE(Load("<parlavox><inner><host><address>h</address><password/><port>1</port>"
                     "<soundport>2</soundport></host></inner></parlavox>"));
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
}

TEST_F(HostEntryFileTest, BrokenXmlGivesTheParsersDescriptionAndLine)
{
    EXPECT_FALSE(Load("<parlavox>\n<host>\n<address>h</address>\n</parlavox>\n"));
    EXPECT_TRUE(m_file.HasError());
    const std::string text = m_file.GetErrorText();
    EXPECT_NE(text.find("XML_ERROR_MISMATCHED_ELEMENT"), std::string::npos) << text;
    // Row 2 is where the unclosed <host> starts, not row 4 with the end tag that does not match
    // it. The error name is searched for as a part of the text, so the words around it may vary.
    EXPECT_TRUE(text.ends_with(" Row: 2, Column: 0")) << text;
    HostEntry entry;
    EXPECT_FALSE(m_file.ReadHostEntry(entry));
}

TEST_F(HostEntryFileTest, AFileThatCannotBeOpenedIsAnError)
{
    EXPECT_FALSE(m_file.Load(Folder() / "missing.xml"));
    EXPECT_TRUE(m_file.HasError());
    EXPECT_NE(m_file.GetErrorText().find("XML_ERROR_FILE_NOT_FOUND"), std::string::npos);
}

} // namespace
} // namespace parlavox::test
