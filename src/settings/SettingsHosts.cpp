// The host lists of the settings file: the host manager's named entries and the latest hosts.
#include "settings/SettingsFile.h"

#include "common/FingerprintText.h"
#include "settings/XmlValues.h"

#include <tinyxml2.h>

namespace parlavox {

using tinyxml2::XMLElement;

namespace {

constexpr const char* kHostManager = "hostmanager";
constexpr const char* kLatestHosts = "latesthosts";
constexpr const char* kHost = "host";

// The index-th `host` of a list section (const or not); null when there is none.
template <typename Element> Element* NthHost(Element* list, int32_t index)
{
    // A null list ends here, so callers can pass the result of a section lookup straight on: a
    // missing section reads as a list without hosts. A negative index has to be turned away too,
    // because the loop below would not run for it and the first host would come back.
    if (list == nullptr || index < 0) {
        return nullptr;
    }
    Element* host = list->FirstChildElement(kHost);
    // Stops at whichever comes first, the wanted element or the end of the list. With two hosts
    // and index 2, the second step makes `host` null and index 0, and null is returned.
    for (; host != nullptr && index > 0; --index) {
        host = host->NextSiblingElement(kHost);
    }
    return host;
}

// The first `host` of a list section with the name `name` (const or not); null when there is none.
template <typename Element> Element* HostNamed(Element* list, const std::string& name)
{
    for (Element* host = NthHost(list, 0); host != nullptr; host = host->NextSiblingElement(kHost)) {
        if (HostName(host) == name) {
            return host;
        }
    }
    return nullptr;
}

// Counts each `host` element, also one that lacks a required child. An index below this count can
// therefore still make GetHostManagerEntry or GetLatestHost return false.
int32_t CountHosts(const XMLElement* list)
{
    int32_t count = 0;
    for (const XMLElement* host = NthHost(list, 0); host != nullptr; host = host->NextSiblingElement(kHost)) {
        ++count;
    }
    return count;
}

} // namespace

// Looks a section up without creating it, and gives a pointer through which it can be changed.
// Null when the document has no root element or the root has no such section; NthHost and
// HostNamed accept that null.
XMLElement* CSettingsFile::FindListForChange(const char* list)
{
    XMLElement* root = m_document->FirstChildElement();
    return root != nullptr ? root->FirstChildElement(list) : nullptr;
}

// Fills `entry` as far as the element allows, even when it returns false for an incomplete host.
// Without `withName`, `entry.name` keeps what the caller had in it.
bool CSettingsFile::ReadHost(const XMLElement* host, bool withName, HostEntry& entry) const
{
    if (withName) {
        entry.name = HostName(host);
    }
    const bool complete = ReadHostChildren(host, entry);
    // Up to here `entry.password` holds the text as stored in the file; this replaces it with the
    // plain password, so it must come after ReadHostChildren.
    entry.password = m_protector.Unprotect(entry.password);
    return complete;
}

// Builds a `host` that belongs to m_document but is not yet linked into a list; the caller inserts
// it. Null when the password cannot be protected.
XMLElement* CSettingsFile::NewHostElement(const HostEntry& entry, bool withName)
{
    // Done before NewElement, so that a failure leaves no unlinked element behind in the document.
    const Result<std::string> password = m_protector.Protect(entry.password);
    if (!password) {
        return nullptr;
    }
    XMLElement* host = m_document->NewElement(kHost);
    if (withName) {
        host->SetAttribute("name", entry.name.c_str());
    }
    host->InsertEndChild(NewTextElement(*m_document, "address", entry.address));
    host->InsertEndChild(NewTextElement(*m_document, "password", *password));
    host->InsertEndChild(NewTextElement(*m_document, "port", FormatInteger(entry.port)));
    host->InsertEndChild(NewTextElement(*m_document, "soundport", FormatInteger(entry.soundport)));
    // A fingerprint that does not parse, an empty one for instance, gets no element at all;
    // ReadHostChildren reads a missing element back as an empty fingerprint.
    if (const std::optional<std::string> fingerprint = ParseFingerprint(entry.fingerprint)) {
        host->InsertEndChild(NewTextElement(*m_document, kFingerprintElement, *fingerprint));
    }
    return host;
}

// Builds the element before asking for the section, so a password that cannot be protected leaves
// the list alone. It does not look for an entry that is already there: adding the same one twice
// gives two elements.
bool CSettingsFile::AppendHost(const char* list, const HostEntry& entry, bool withName)
{
    XMLElement* host = NewHostElement(entry, withName);
    if (host == nullptr) {
        return false;
    }
    SectionForWriting(list)->InsertEndChild(host);
    return !Save().Failed();
}

// ---- host manager

bool CSettingsFile::AddHostManagerEntry(const HostEntry& entry)
{
    return AppendHost(kHostManager, entry, true);
}

int32_t CSettingsFile::GetHostManagerCount() const
{
    return CountHosts(FindSection(kHostManager));
}

bool CSettingsFile::GetHostManagerEntry(int32_t index, HostEntry& entry) const
{
    const XMLElement* host = NthHost(FindSection(kHostManager), index);
    return host != nullptr && ReadHost(host, true, entry);
}

bool CSettingsFile::RemoveHostManagerEntry(const std::string& name)
{
    XMLElement* list = FindListForChange(kHostManager);
    // When several entries share the name, the first in document order is found, and one call
    // removes just that one.
    XMLElement* host = HostNamed(list, name);
    if (host == nullptr) {
        return false;
    }
    // `list` cannot be null here, since a host was found in it. DeleteChild also frees the
    // element, so `host` must not be used afterwards.
    list->DeleteChild(host);
    return !Save().Failed();
}

bool CSettingsFile::HostManagerEntryExists(const std::string& name) const
{
    return HostNamed(FindSection(kHostManager), name) != nullptr;
}

// ---- latest hosts

bool CSettingsFile::AddLatestHost(const HostEntry& entry)
{
    return AppendHost(kLatestHosts, entry, false);
}

int32_t CSettingsFile::GetLatestHostCount() const
{
    return CountHosts(FindSection(kLatestHosts));
}

bool CSettingsFile::GetLatestHost(int32_t index, HostEntry& entry) const
{
    const XMLElement* host = NthHost(FindSection(kLatestHosts), index);
    return host != nullptr && ReadHost(host, false, entry);
}

// Compares in plain form: ReadHost takes the protection off the stored password before IsSameHost
// sees the entry. Hosts with a missing required child are passed over. The pointer is not const
// because callers delete the element through its list.
XMLElement* CSettingsFile::FindEqualLatestHost(const HostEntry& entry)
{
    for (XMLElement* host = NthHost(FindListForChange(kLatestHosts), 0); host != nullptr;
         host = host->NextSiblingElement(kHost)) {
        HostEntry stored;
        if (ReadHost(host, false, stored) && IsSameHost(stored, entry)) {
            return host;
        }
    }
    return nullptr;
}

bool CSettingsFile::RemoveLatestHost(const HostEntry& entry)
{
    XMLElement* host = FindEqualLatestHost(entry);
    if (host == nullptr) {
        return false;
    }
    FindListForChange(kLatestHosts)->DeleteChild(host);
    return !Save().Failed();
}

// Keeps the list in order of use, the newest entry last. A host that is already listed is taken
// out and added again at the end.
bool CSettingsFile::RememberLatestHost(const HostEntry& entry)
{
    XMLElement* older = FindEqualLatestHost(entry);
    HostEntry remembered = entry;
    // When the caller brings no readable fingerprint, the one stored with the older entry is
    // carried over; otherwise it would be lost with that element.
    if (older != nullptr && ParseFingerprint(remembered.fingerprint) == std::nullopt) {
        HostEntry stored;
        ReadHost(older, false, stored);
        remembered.fingerprint = stored.fingerprint;
    }
    // Built first, so that a password that cannot be protected changes nothing.
    XMLElement* fresh = NewHostElement(remembered, false);
    if (fresh == nullptr) {
        return false;
    }
    // `older` is deleted only now, after its fingerprint was copied and the new element exists.
    XMLElement* list = SectionForWriting(kLatestHosts);
    if (older != nullptr) {
        list->DeleteChild(older);
    }
    list->InsertEndChild(fresh);
    // One call lengthens the list by at most one entry, so dropping the first one, the oldest, is
    // enough to hold a list at the limit.
    if (CountHosts(list) > kLatestHostsKept) {
        list->DeleteChild(NthHost(list, 0));
    }
    return !Save().Failed();
}

// ---- fingerprints

bool CSettingsFile::SetHostFingerprint(const HostEntry& host, const std::string& fingerprint)
{
    // The parsed form is what gets written, and text that does not parse is refused before either
    // list is touched.
    const std::optional<std::string> written = ParseFingerprint(fingerprint);
    if (!written) {
        return false;
    }
    // Goes through both lists to the end, because the same host can stand in each of them and more
    // than once in the host manager.
    for (const char* list : {kLatestHosts, kHostManager}) {
        for (XMLElement* element = NthHost(FindListForChange(list), 0); element != nullptr;
             element = element->NextSiblingElement(kHost)) {
            HostEntry stored;
            if (ReadHost(element, false, stored) && IsSameHost(stored, host)) {
                // Only the child is exchanged; `element` itself stays linked, so the loop can go
                // on from it.
                ReplaceOrAppendChild(element, NewTextElement(*m_document, kFingerprintElement, *written));
            }
        }
    }
    // The save runs, and decides the result, also when no host matched.
    return !Save().Failed();
}

} // namespace parlavox
