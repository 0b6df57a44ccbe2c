#pragma once

#include "settings/HostEntry.h"

#include <optional>
#include <string>
#include <vector>

namespace parlavox {

class CSettingsFile;

// The logic of the host manager dialog, apart from its widgets: the sorted list of entry
// names, the selected line, the five fields as typed, and the buttons. Every Add/Update and
// Delete is written to the settings file at once, so leaving the dialog never undoes them.
//
// Thread contract: the window's thread, like the settings document it is given.
class CHostManagerModel {
public:
    // The fields as the user sees and types them; the server's key may be left empty.
    struct Fields {
        std::string name;
        std::string address;
        std::string password;
        std::string port;
        std::string soundport;
        std::string fingerprint = {};
        bool operator==(const Fields&) const = default;
    };

    static constexpr const char* kAddUpdateMessage = "Please fill in all the required fields.\r\n- Entry "
                                                     "name\r\n- Host address\r\n- Host port\r\n- Sound "
                                                     "port\r\n";
    static constexpr const char* kFingerprintMessage =
        "The server key is not a fingerprint: 32 pairs of hex digits, such as 3F:A0:...";
    static constexpr const char* kConnectMessage =
        "Please fill in all the required fields.\r\n- Host address\r\n- Host port\r\n- Sound port\r\n";

    // Fills the list from the settings and selects its first line (or runs New when it is empty).
    explicit CHostManagerModel(CSettingsFile& settings);

    const std::vector<std::string>& GetNames() const { return m_names; }
    // The selected line, or nothing.
    std::optional<std::size_t> GetSelection() const { return m_selection; }
    const Fields& GetFields() const { return m_fields; }
    Fields& EditFields() { return m_fields; }
    bool IsDeleteEnabled() const { return m_deleteEnabled; }

    // The list's selection changed to `line` (nothing: no line selected).
    void Select(std::optional<std::size_t> line);
    // Empties name, address, password and server key; ports 10300 and 10301.
    void New();
    // Adds the fields as an entry, replacing the entry of that name. The message to show when
    // the fields cannot make an entry (nothing changes then); nothing when it was stored.
    std::optional<std::string> AddUpdate();
    // Deletes the entry whose name the name field holds, if it is in the list.
    void Delete();
    // The host to connect to, from the fields as they stand; or the message to show.
    enum class Field { None, Port, SoundPort, Fingerprint };
    struct ConnectResult {
        std::optional<HostEntry> entry;
        std::string message;
        Field badField = Field::None; // the field to give the focus to
    };
    ConnectResult Connect() const;

private:
    std::optional<std::size_t> FindName(const std::string& name) const;
    void InsertName(const std::string& name);

    CSettingsFile& m_settings;
    std::vector<std::string> m_names; // sorted as the list shows them
    std::optional<std::size_t> m_selection;
    Fields m_fields;
    bool m_deleteEnabled = false;
};

// The server key field as typed: empty (blank) for none, the fingerprint in its written form,
// or nothing when it is no fingerprint.
std::optional<std::string> FingerprintField(const std::string& typed);

// The order of the host manager's list: letter case ignored first, then counted.
bool HostNameSortsBefore(const std::string& a, const std::string& b);

} // namespace parlavox
