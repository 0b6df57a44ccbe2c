#pragma once

#include "common/Result.h"
#include "settings/HostEntry.h"
#include "settings/HotKey.h"
#include "settings/PasswordProtector.h"
#include "settings/SettingKeys.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

namespace parlavox {

// The settings file "Parlavox.xml": one XML document holding the settings of the table in
// SettingKeys.h (read by Get, written by Set), the hot key, the protected server password, the
// host manager list, the latest hosts and the window placement.
//
// A getter never creates anything: a missing root, section or element gives the default. Every
// setter writes the whole file at once (atomically: the file on disk is always either the old
// or the new version, mode 0600) and returns whether that save succeeded; the document in
// memory keeps the change either way. Why a save failed reaches the user through the save
// failure listener; Save, EndBatch, SetVersion and SetServerPassword also return it. Passwords (the hosted
// server's and every host's) are stored protected by CPasswordProtector.
//
// Thread contract: not thread-safe; only the thread that owns the user interface (the desktop
// program's main window, the command-line program's main thread) uses an instance.
class CSettingsFile {
public:
    // The text of a new settings file.
    static constexpr const char* kDefaultDocument =
        "<?xml version=\"1.0\" ?><parlavox version=\"1.1\"></parlavox>";

    // `passwordKeyFile` is where the key of the protected passwords is kept (made on first use).
    explicit CSettingsFile(std::filesystem::path passwordKeyFile);
    virtual ~CSettingsFile();
    CSettingsFile(const CSettingsFile&) = delete;
    CSettingsFile& operator=(const CSettingsFile&) = delete;

    // The longest settings file read; a longer one is damaged.
    static constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

    // Loads the file (a regular file of at most kMaxFileBytes, opened without blocking); every
    // later save goes to this name, also when the load failed. The Failure says what is wrong
    // with the file ("line 1: a NUL byte ..."); an empty file fails too, without HasError.
    Result<void> Load(const std::filesystem::path& fileName);
    // Replaces the document by the default document, saves it under `fileName` and loads it back.
    // When the save fails the document keeps no file name, so every setter then returns false.
    Result<void> CreateDefault(const std::filesystem::path& fileName);
    // The last load found the file is not a settings document: it could not be read, is no
    // regular file, is not well-formed XML (NUL bytes included, as a crash leaves them) or holds
    // no element. An empty file (nothing but white space) is not flagged: it loads as an empty
    // document, there being nothing in it to lose.
    bool HasError() const { return m_hasError; }
    // Cuts the document loose from its file: it stays in memory, and saves fail from now on.
    void ForgetFileName() { m_fileName.clear(); }
    const std::filesystem::path& GetFileName() const { return m_fileName; }
    // Writes the whole document to its file. The Failure's message is why, in the words of the
    // file layer ("Could not write the temporary file ..."), its cause the system's words.
    Result<void> Save();
    // Told "Could not save the settings: No space left on device" when a save fails, once per
    // cause: again only after a save succeeded or for another cause. Not told while the
    // document has no file (the start-up has said why). Called on the instance's thread.
    void SetSaveFailureListener(std::function<void(const std::string& text)> listener);

    // Between BeginBatch and the matching EndBatch the setters change the document only (and
    // return true); EndBatch then saves the whole document once, atomically, when anything
    // changed, and returns that save's result. Batches nest: the outermost one saves.
    void BeginBatch();
    Result<void> EndBatch();

    // Sets the root's version attribute to "1.1" (making the root when needed) and saves.
    Result<void> SetVersion();

    // The setting's value (see SettingKeys.h): its default when the element is missing, a truth
    // value in any letter case, an integer as IntSetting::Bounded keeps it.
    bool Get(const BoolSetting& key) const;
    int32_t Get(const IntSetting& key) const;
    std::string Get(const TextSetting& key) const;
    // The integer as stored; nullopt when it is missing or stands for the default
    // (IntSetting::Known). For the values that keep "not stored" apart from the default.
    std::optional<int32_t> Find(const IntSetting& key) const;
    // Writes the value as given (bounds apply when it is read) and saves, as every setter does.
    bool Set(const BoolSetting& key, bool on);
    bool Set(const IntSetting& key, int32_t value);
    bool Set(const TextSetting& key, const std::string& text);

    // `general/hotkey`: true when it exists; each missing field keeps the caller's value.
    bool GetHotKey(HotKey& hotKey) const;
    bool SetHotKey(const HotKey& hotKey);

    // `hosting/server-password`: the plain password; "" when it cannot be opened. Stored
    // protected by CPasswordProtector; a Failure (nothing written) when it cannot be protected,
    // else the save's result.
    std::string GetServerPassword() const;
    Result<void> SetServerPassword(const std::string& password);

    // main: true when `main` and `windowplacement` exist; each missing child keeps the caller's value.
    bool GetWindowPlacement(int32_t& left, int32_t& top, int32_t& width, int32_t& height) const;
    bool SetWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height);

    // The host manager list: named entries, position 0 first.
    bool AddHostManagerEntry(const HostEntry& entry); // appends; names are not checked
    int32_t GetHostManagerCount() const;
    // False when the index is out of range or the entry lacks one of its four values (the
    // ports are then left as they were).
    bool GetHostManagerEntry(int32_t index, HostEntry& entry) const;
    // Removes the first entry of exactly that name (letter case counts); true when one was
    // removed and the file saved.
    bool RemoveHostManagerEntry(const std::string& name);
    bool HostManagerEntryExists(const std::string& name) const;

    // The latest hosts, in the order of use: the last one is the most recent. Names are not kept.
    bool AddLatestHost(const HostEntry& entry); // appends, no check for duplicates
    int32_t GetLatestHostCount() const;
    bool GetLatestHost(int32_t index, HostEntry& entry) const;
    // Removes the first entry with equal address, password and ports; true when one was removed
    // and the file saved.
    bool RemoveLatestHost(const HostEntry& entry);
    // Remembers a host chosen for connecting: drops an equal older entry, appends this one, and
    // drops the oldest when there are more than kLatestHostsKept. An entry without a
    // fingerprint keeps the older one's. True when the file was saved.
    bool RememberLatestHost(const HostEntry& entry);
    static constexpr int32_t kLatestHostsKept = 5;

    // Sets the server's fingerprint (its written form) on every latest host and host manager
    // entry that stands for the same host as `host` (IsSameHost), in its place. True when the
    // file was saved; false, changing nothing, for a text that is no fingerprint.
    bool SetHostFingerprint(const HostEntry& host, const std::string& fingerprint);

private:
    const tinyxml2::XMLElement* FindSection(const char* section) const;
    const tinyxml2::XMLElement* FindSetting(const char* section, const char* name) const;
    std::string ReadString(const char* section, const char* name) const;
    // `absent` when the element is missing or not a truth value.
    bool ReadBoolean(const char* section, const char* name, bool absent = false) const;
    std::string ReadPassword(const tinyxml2::XMLElement* element) const;

    tinyxml2::XMLElement* RootForWriting();
    tinyxml2::XMLElement* SectionForWriting(const char* section);
    Result<void> WriteText(const char* section, const char* name, const std::string& text);
    // Replaces (or appends) `element` in the section and saves.
    Result<void> WriteElement(const char* section, tinyxml2::XMLElement* element);

    // The list's section, for a change; null when the root or the section is missing.
    tinyxml2::XMLElement* FindListForChange(const char* list);
    bool ReadHost(const tinyxml2::XMLElement* host, bool withName, HostEntry& entry) const;
    // A new `host` element; null when the password cannot be protected.
    tinyxml2::XMLElement* NewHostElement(const HostEntry& entry, bool withName);
    bool AppendHost(const char* list, const HostEntry& entry, bool withName);
    tinyxml2::XMLElement* FindEqualLatestHost(const HostEntry& entry);

    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    CPasswordProtector m_protector;
    std::filesystem::path m_fileName;
    bool m_hasError = false;
    int m_batchDepth = 0;
    bool m_batchChanged = false;
    std::function<void(const std::string&)> m_saveFailureListener;
    std::string m_reportedSaveFailure; // what the listener was told last; empty after a good save
};

} // namespace parlavox
