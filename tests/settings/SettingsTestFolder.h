/*
 * Gives the settings tests a temporary data folder with the paths of its files, helpers to write,
 * read and build documents, and printers that make failed comparisons readable. The constructor
 * makes the folder and TearDown removes it, so tests share nothing on disk.
 */
#pragma once

#include "settings/DataFolder.h"
#include "settings/HostEntry.h"
#include "settings/HotKey.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>

namespace parlavox {

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay in parlavox beside
// the type.
inline void PrintTo(const HostEntry& entry, std::ostream* out)
{
    *out << "{name \"" << entry.name << "\", address \"" << entry.address << "\", password \""
         << entry.password << "\", port " << entry.port << ", soundport " << entry.soundport
         << ", fingerprint \"" << entry.fingerprint << "\"}";
}

inline void PrintTo(const HotKey& hotKey, std::ostream* out)
{
    *out << "{ctrl " << hotKey.ctrl << ", alt " << hotKey.alt << ", shift " << hotKey.shift << ", win "
         << hotKey.win << ", key " << hotKey.key << "}";
}

} // namespace parlavox

namespace parlavox::test {

// A fresh data folder per test, removed afterwards.
class SettingsTestFolder : public ::testing::Test {
protected:
    // Made in the constructor, so that members of derived fixtures can already use the paths.
    SettingsTestFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "parlavox-settings-XXXXXX").string();
        // mkdtemp replaces the six X in place, which is why the pattern is a writable string and
        // becomes the folder's path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a temporary folder";
            // A constructor cannot skip the test, and going on would let derived members build
            // paths from an empty folder name.
            std::abort();
        }
        m_folder = pattern;
    }

    void TearDown() override
    {
        std::error_code ec;
        // A test may have taken away write permission, which would stop the removal; the
        // error_code forms keep cleanup from throwing.
        std::filesystem::permissions(m_folder, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_folder, ec);
    }

    const std::filesystem::path& Folder() const { return m_folder; }
    std::filesystem::path SettingsPath() const { return SettingsFilePath(m_folder); }
    std::filesystem::path KeyPath() const { return PasswordKeyFilePath(m_folder); }
    std::filesystem::path IniPath() const { return LegacyIniFilePath(m_folder); }

    void WriteFile(const std::filesystem::path& path, const std::string& content) const
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        // A failed ASSERT leaves just this helper; the calling test goes on.
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string ReadFile(const std::filesystem::path& path)
    {
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    static mode_t ModeOf(const std::filesystem::path& path)
    {
        struct stat info {};
        // The mask drops the file type: 0100600 becomes 0600. A failed stat gives 0.
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    // A settings document whose root holds `body`.
    static std::string Document(const std::string& body, const std::string& root = "parlavox")
    {
        return "<?xml version=\"1.0\" ?>\n<" + root + " version=\"1.1\">" + body + "</" + root + ">\n";
    }

private:
    std::filesystem::path m_folder;
};

} // namespace parlavox::test
