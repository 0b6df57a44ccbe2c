#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlavox {

// A Windows INI file, read the way the Windows private-profile calls read it:
// - "[section]" lines open a section; "key=value" lines inside it hold the values;
// - section and key names are compared without regard to letter case (ASCII);
// - names and values are trimmed of blanks, and one pair of matching quotes around a value is
//   removed;
// - CR LF, LF or CR end a line; lines whose first non-blank character is ';' are comments;
// - when a section or key appears twice, the first one counts;
// - a value is cut to at most kMaxValueLength characters (the size of a 300-character buffer).
// The whole file is read when the object is made.
//
// Thread contract: immutable after construction; any thread may read.
class CIniFile {
public:
    static constexpr size_t kMaxValueLength = 299;
    // A longer file is not read (the legacy settings take a few kilobytes).
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    explicit CIniFile(std::filesystem::path fileName);
    virtual ~CIniFile() = default;

    const std::filesystem::path& GetFileName() const { return m_fileName; }
    // False when the file could not be read or is no regular file or too long (it is opened
    // without blocking, so a FIFO is refused at once); a missing file reads as empty.
    bool IsReadable() const { return m_readable; }

    // The value's text; the default when the key is missing or its text is empty; the empty
    // string when the file name is empty.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue) const;
    // The atol conversion of the value's text, where a missing key reads as the default; 0 when
    // the file name is empty.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // The default when the text is missing or empty; otherwise true when its first character
    // is '1', 'O' or 'Y' in either letter case ("Off" reads as true, "No" as false).
    bool ReadBoolean(std::string_view section, std::string_view key, bool defaultValue) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> values;
    };

    // The stored value (cut and unquoted), or none when the section or key is missing.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    void Parse(std::string_view text);

    std::filesystem::path m_fileName;
    bool m_readable = true;
    std::vector<Section> m_sections;
};

} // namespace parlavox
