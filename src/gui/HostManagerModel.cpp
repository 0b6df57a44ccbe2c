/*
 * Keeps the names of the stored hosts in display order and turns the typed fields into entries,
 * leaving the other values in the settings. Select looks an entry up by name and copies it into
 * the fields; AddUpdate, Delete and Connect then take their entry from the fields, not from the
 * selected line. The name list, the selection and the state of the delete button have to change
 * together, and the names have to match those in the settings.
 */
#include "gui/HostManagerModel.h"

#include "common/FingerprintText.h"
#include "gui/FieldChecks.h"
#include "settings/SettingsFile.h"

#include <algorithm>
#include <cctype>

namespace parlavox {

// Compares both ways ignoring case, and lets the bytes decide only when neither name comes first.
// "alpha" sorts before "Beta", while "Beta" sorts before "beta" since 'B' is 66 and 'b' is 98.
// Names that differ thus never tie.
bool HostNameSortsBefore(const std::string& a, const std::string& b)
{
    // tolower is undefined for negative character values, hence the casts to unsigned char.
    const auto lower = [](unsigned char c) { return std::tolower(c); };
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) {
            return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
        });
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), [&](char x, char y) {
            return lower(static_cast<unsigned char>(x)) < lower(static_cast<unsigned char>(y));
        });
    return less || (!greater && a < b);
}

std::optional<std::string> FingerprintField(const std::string& typed)
{
    if (typed.find_first_not_of(" \t") == std::string::npos) {
        // An empty string is a valid result here; callers test the optional, not the text.
        return std::string();
    }
    return ParseFingerprint(typed);
}

CHostManagerModel::CHostManagerModel(CSettingsFile& settings) : m_settings(settings)
{
    const int32_t count = m_settings.GetHostManagerCount();
    for (int32_t i = 0; i < count; ++i) {
        HostEntry entry;
        m_settings.GetHostManagerEntry(i, entry);
        InsertName(entry.name);
    }
    if (!m_names.empty()) {
        Select(0);
    } else {
        New();
    }
}

void CHostManagerModel::InsertName(const std::string& name)
{
    const auto at = std::upper_bound(m_names.begin(), m_names.end(), name, HostNameSortsBefore);
    // Taken before the insertion, which may invalidate the iterator.
    const auto index = static_cast<std::size_t>(at - m_names.begin());
    m_names.insert(at, name);
    if (m_selection.has_value() && *m_selection >= index) {
        ++*m_selection; // the selected line stays the same line
    }
}

std::optional<std::size_t> CHostManagerModel::FindName(const std::string& name) const
{
    const auto it = std::find(m_names.begin(), m_names.end(), name);
    if (it == m_names.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(it - m_names.begin());
}

void CHostManagerModel::Select(std::optional<std::size_t> line)
{
    if (!line.has_value() || *line >= m_names.size()) {
        // The fields stay as they are, so text already typed survives losing the selection.
        m_selection.reset();
        m_deleteEnabled = false;
        return;
    }
    m_selection = line;
    const std::string& name = m_names[*line];
    // The list is sorted and the settings need not be, so the line number cannot serve as an index
    // there; the name is searched for instead, and the first match wins.
    const int32_t count = m_settings.GetHostManagerCount();
    for (int32_t i = 0; i < count; ++i) {
        HostEntry entry;
        if (m_settings.GetHostManagerEntry(i, entry) && entry.name == name) {
            m_fields = {entry.name,
                        entry.address,
                        entry.password,
                        std::to_string(entry.port),
                        std::to_string(entry.soundport),
                        entry.fingerprint};
            break;
        }
    }
    m_deleteEnabled = true;
}

void CHostManagerModel::New()
{
    m_fields.name.clear();
    m_fields.address.clear();
    m_fields.password.clear();
    m_fields.fingerprint.clear();
    m_fields.port = std::to_string(kDefaultHostPort);
    m_fields.soundport = std::to_string(kDefaultSoundPort);
}

std::optional<std::string> CHostManagerModel::AddUpdate()
{
    const std::optional<int32_t> port = ParsePortField(m_fields.port);
    const std::optional<int32_t> soundport = ParsePortField(m_fields.soundport);
    if (m_fields.name.empty() || m_fields.address.empty() || !port || !soundport) {
        return std::string(kAddUpdateMessage);
    }
    const std::optional<std::string> fingerprint = FingerprintField(m_fields.fingerprint);
    if (!fingerprint) {
        return std::string(kFingerprintMessage);
    }
    const std::optional<std::size_t> existing = FindName(m_fields.name);
    if (existing.has_value()) {
        // Reached only after every check has passed; the old entry goes first so that the name is
        // not stored twice.
        m_settings.RemoveHostManagerEntry(m_fields.name);
    }
    m_settings.AddHostManagerEntry(
        {m_fields.name, m_fields.address, m_fields.password, *port, *soundport, *fingerprint});
    if (!existing.has_value()) {
        InsertName(m_fields.name);
    }
    return std::nullopt;
}

void CHostManagerModel::Delete()
{
    const std::optional<std::size_t> line = FindName(m_fields.name);
    if (!line.has_value()) {
        return;
    }
    const std::size_t previous = m_selection.value_or(*line);
    m_settings.RemoveHostManagerEntry(m_fields.name);
    m_names.erase(m_names.begin() + static_cast<std::ptrdiff_t>(*line));
    if (m_names.empty()) {
        m_selection.reset();
        m_deleteEnabled = false;
        return;
    }
    Select(std::min(previous, m_names.size() - 1));
}

CHostManagerModel::ConnectResult CHostManagerModel::Connect() const
{
    // Blanks are not empty: a port of one space passes here and gets the range message below, with
    // its field named.
    if (m_fields.address.empty() || m_fields.port.empty() || m_fields.soundport.empty()) {
        return {std::nullopt, kConnectMessage, Field::None};
    }
    const std::optional<int32_t> port = ParsePortField(m_fields.port);
    const std::optional<int32_t> soundport = ParsePortField(m_fields.soundport);
    if (!port) {
        return {std::nullopt, kPortRangeMessage, Field::Port};
    }
    if (!soundport) {
        return {std::nullopt, kPortRangeMessage, Field::SoundPort};
    }
    const std::optional<std::string> fingerprint = FingerprintField(m_fields.fingerprint);
    if (!fingerprint) {
        return {std::nullopt, kFingerprintMessage, Field::Fingerprint};
    }
    return {HostEntry{m_fields.name, m_fields.address, m_fields.password, *port, *soundport, *fingerprint},
            {},
            Field::None};
}

} // namespace parlavox
