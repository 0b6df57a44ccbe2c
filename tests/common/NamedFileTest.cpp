/*
 * Runs a table of good and bad files through two bounded reads, one of the whole content and one
 * of the first line, and checks the exact value or failure text of each. Every row holds a
 * function that makes its file in the fixture's temporary folder and returns the path, which then
 * starts the expected message. The remaining tests cover opening files for appending and the
 * wording of byte counts. The refusal texts are spelled out, so a change of wording or of a bound
 * must be made here too.
 */
#include "common/NamedFile.h"
#include "support/FailureText.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace parlavox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWholeBound = 1024 * 1024;
constexpr std::size_t kLineBound = 1024;

class NamedFileTest : public ::testing::Test {
protected:
    NamedFileTest()
    {
        // mkdtemp overwrites the six X's in place, so it needs a writable string; afterwards
        // `pattern` holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "parlavox-named-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder";
            // ADD_FAILURE does not leave the constructor, so without the abort the tests would go
            // on with a folder that was never made.
            std::abort();
        }
        m_folder = pattern;
    }
    ~NamedFileTest() override
    {
        // The overload with an error code does not report file system errors by throwing; an
        // exception leaving the destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }

    fs::path m_folder;
};

void Write(const fs::path& path, const std::string& content)
{
    // The temporary stream is closed at the end of this statement, so the content is in the file
    // before anyone reads it. Binary mode keeps \r\n as written.
    std::ofstream(path, std::ios::binary) << content;
}

// Each kind of file someone may name, made in a fresh folder; returns the path to read.
struct FileCase {
    const char* name;
    std::function<std::string(const fs::path& folder)> make;
    // What the whole read and the first-line read give: the content, or the end of the refusal.
    std::optional<std::string> whole;
    // Kept apart from `whole` because one file can pass one read and fail the other, as
    // long_first_line does.
    std::optional<std::string> firstLine;
    // Empty on a refused row means refused for size: the test then puts in the bound's own text,
    // which differs between the two reads.
    std::string refusal;
};

std::string Good(const fs::path& folder)
{
    Write(folder / "good", "secret\r\nsecond line\n");
    return (folder / "good").string();
}

std::string Missing(const fs::path& folder)
{
    return (folder / "missing").string();
}

std::string Folder(const fs::path& folder)
{
    return folder.string();
}

std::string Fifo(const fs::path& folder)
{
    const fs::path path = folder / "fifo";
    // Nobody opens the other end, so a plain blocking open for reading would wait here forever
    // instead of failing.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path.string();
}

std::string DevZero(const fs::path&)
{
    return "/dev/zero";
}

// A gigabyte of zeros that takes no room on the disk, with no line end anywhere.
std::string HugeSparse(const fs::path& folder)
{
    const fs::path path = folder / "huge";
    Write(path, "");
    // Growing the file writes no data. Its size is 1024 times kWholeBound, and the missing line
    // end makes the first-line read run into its bound as well.
    fs::resize_file(path, std::uintmax_t{1} << 30);
    return path.string();
}

std::string LongLineShortFile(const fs::path& folder)
{
    // 1025 characters are one too many for the line bound, while the file's 1026 bytes are far
    // below the whole bound.
    Write(folder / "long", std::string(kLineBound + 1, 'x') + "\n");
    return (folder / "long").string();
}

std::string LineAtBound(const fs::path& folder)
{
    // The line is exactly 1024 characters: neither its \r\n nor the 4096 bytes after it may count
    // against the line bound.
    Write(folder / "bound", std::string(kLineBound, 'x') + "\r\n" + std::string(kLineBound * 4, 'y'));
    return (folder / "bound").string();
}

std::string NoLineEnd(const fs::path& folder)
{
    Write(folder / "bare", "only");
    return (folder / "bare").string();
}

const FileCase kFileCases[] = {
    {"good", Good, "secret\r\nsecond line\n", "secret", ""},
    {"missing", Missing, std::nullopt, std::nullopt, ": No such file or directory"},
    {"directory", Folder, std::nullopt, std::nullopt, ": not a regular file (a directory)"},
    {"fifo", Fifo, std::nullopt, std::nullopt, ": not a regular file (a FIFO)"},
    {"dev_zero", DevZero, std::nullopt, std::nullopt, ": not a regular file (a character device)"},
    {"huge_sparse", HugeSparse, std::nullopt, std::nullopt, ""},
    {"long_first_line", LongLineShortFile, std::string(kLineBound + 1, 'x') + "\n", std::nullopt,
     ": first line longer than 1 KiB"},
    {"line_at_bound", LineAtBound, std::string(kLineBound, 'x') + "\r\n" + std::string(kLineBound * 4, 'y'),
     std::string(kLineBound, 'x'), ""},
    {"no_line_end", NoLineEnd, "only", "only", ""},
};

class NamedFileCases : public NamedFileTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(NamedFileCases, ReadWholeAndFirstLineWithinTheirBounds)
{
    const FileCase& row = GetParam();
    const std::string path = row.make(m_folder);

    const Result<std::string> whole = ReadNamedFile(path, kWholeBound);
    EXPECT_EQ(test::ValueOf(whole), row.whole);
    if (!row.whole) {
        const std::string expected = path + (row.refusal.empty() ? ": larger than 1 MiB" : row.refusal);
        EXPECT_EQ(test::MessageOf(whole), expected);
    }

    const Result<std::string> line = ReadNamedFirstLine(path, kLineBound);
    EXPECT_EQ(test::ValueOf(line), row.firstLine);
    if (!row.firstLine) {
        const std::string expected =
            path + (row.refusal.empty() ? ": first line longer than 1 KiB" : row.refusal);
        EXPECT_EQ(test::MessageOf(line), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NamedFileCases, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& row) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names, hence dev_zero and not a path.
                             return std::string(row.param.name);
                         });

// A log opened for appending: /dev/null is taken, a FIFO without a reader is refused at once.
TEST_F(NamedFileTest, LogTakesACharacterDeviceAndRefusesAFifo)
{
    const int append = O_WRONLY | O_APPEND | O_CREAT;
    const Result<CFileDescriptor> null =
        OpenNamedFile("/dev/null", append, NamedFileKinds::RegularOrCharacterDevice, 0, 0640);
    EXPECT_TRUE(null) << test::MessageOf(null);
    const Result<CFileDescriptor> created = OpenNamedFile((m_folder / "new.log").string(), append,
                                                          NamedFileKinds::RegularOrCharacterDevice, 0, 0640);
    ASSERT_TRUE(created) << test::MessageOf(created);
    // Zero after the mask means O_NONBLOCK is not set on the descriptor handed out, whatever was
    // used while opening it.
    EXPECT_EQ(::fcntl(created->Get(), F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";

    const std::string fifo = Fifo(m_folder);
    const Result<CFileDescriptor> fromFifo =
        OpenNamedFile(fifo, append, NamedFileKinds::RegularOrCharacterDevice, 0, 0640);
    EXPECT_EQ(test::MessageOf(fromFifo), fifo + ": not a regular file or a character device (a FIFO)");
    // The same device that was taken above is refused once only regular files are allowed.
    const Result<CFileDescriptor> device = OpenNamedFile("/dev/null", O_RDONLY, NamedFileKinds::Regular, 0);
    EXPECT_EQ(test::MessageOf(device), "/dev/null: not a regular file (a character device)");
    // The cause is the reason alone; the message puts the path in front of it.
    EXPECT_EQ(device.GetFailure().cause, "not a regular file (a character device)");
}

TEST(ByteCountText, NamesTheBoundInItsUnit)
{
    // Only whole units are shortened: 1500 is no multiple of 1024 and stays in bytes.
    EXPECT_EQ(ByteCountText(1024 * 1024), "1 MiB");
    EXPECT_EQ(ByteCountText(1024), "1 KiB");
    EXPECT_EQ(ByteCountText(1500), "1500 bytes");
}

} // namespace
} // namespace parlavox
