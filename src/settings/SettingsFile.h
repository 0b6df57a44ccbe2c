#pragma once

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

// Effective defaults of the settings whose getters give -1 when the value is missing; callers
// substitute them at the point of use (see OrDefault).
inline constexpr int32_t kDefaultVoiceActivationLevel = 10;
inline constexpr int32_t kDefaultClientPort = 0;
inline constexpr int32_t kDefaultClientSoundPort = 0;
inline constexpr int32_t kDefaultOutputSystem = 1;
inline constexpr int32_t kDefaultInputDriver = 0;
inline constexpr int32_t kDefaultOutputDriver = 0;
inline constexpr int32_t kDefaultMasterVolume = 127;
inline constexpr int32_t kDefaultBandMode = 1;
inline constexpr int32_t kDefaultQuality = 4;

// The stored band mode and quality the codec has; anything else counts as missing (-1), so a
// band mode the codec lacks never gives a sample rate of 0.
inline constexpr int32_t kMinBandMode = 0;
inline constexpr int32_t kMaxBandMode = 2;
inline constexpr int32_t kMinQuality = 1;
inline constexpr int32_t kMaxQuality = 10;
inline int32_t KnownBandModeOrMissing(int32_t stored)
{
    return stored >= kMinBandMode && stored <= kMaxBandMode ? stored : -1;
}
inline int32_t KnownQualityOrMissing(int32_t stored)
{
    return stored >= kMinQuality && stored <= kMaxQuality ? stored : -1;
}

// A stored -1 (or a missing value) stands for the default.
inline int32_t OrDefault(int32_t stored, int32_t fallback)
{
    return stored == -1 ? fallback : stored;
}

// The settings file "Parlavox.xml": one XML document with a getter and a setter per setting,
// the host manager list, the latest hosts and the window placement.
//
// A getter never creates anything: a missing root, section or element gives the default. Every
// setter writes the whole file at once (atomically: the file on disk is always either the old
// or the new version, mode 0600) and returns whether that save succeeded; the document in
// memory keeps the change either way. Passwords (the hosted server's and every host's) are
// stored protected by CPasswordProtector.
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
    // later save goes to this name, also when the load failed.
    bool Load(const std::filesystem::path& fileName);
    // Replaces the document by the default document, saves it under `fileName` and loads it back.
    // When the save fails the document keeps no file name, so every setter then returns false.
    bool CreateDefault(const std::filesystem::path& fileName);
    // The last load found the file is not a settings document: it could not be read, is no
    // regular file, is not well-formed XML (NUL bytes included, as a crash leaves them) or holds
    // no element. An empty file (nothing but white space) is not flagged: it loads as an empty
    // document, there being nothing in it to lose.
    bool HasError() const { return m_hasError; }
    // What is wrong with the file ("line 1: a NUL byte ..."); empty when nothing is.
    const std::string& GetLoadErrorText() const { return m_loadError; }
    // Cuts the document loose from its file: it stays in memory, and saves fail from now on.
    void ForgetFileName() { m_fileName.clear(); }
    const std::filesystem::path& GetFileName() const { return m_fileName; }
    // Writes the whole document to its file. What went wrong, when it failed: GetSaveErrorText.
    bool Save();
    const std::string& GetSaveErrorText() const { return m_saveError; }
    // Told "Could not save the settings: No space left on device" when a save fails, once per
    // cause: again only after a save succeeded or for another cause. Not told while the
    // document has no file (the start-up has said why). Called on the instance's thread.
    void SetSaveFailureListener(std::function<void(const std::string& text)> listener);

    // Between BeginBatch and the matching EndBatch the setters change the document only (and
    // return true); EndBatch then saves the whole document once, atomically, when anything
    // changed, and returns whether that save succeeded. Batches nest: the outermost one saves.
    void BeginBatch();
    bool EndBatch();

    // Sets the root's version attribute to "1.1" (making the root when needed) and saves.
    bool SetVersion();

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

    // general
    std::string GetNickname() const;
    bool SetNickname(const std::string& nickname);
    bool GetStartMinimized() const;
    bool SetStartMinimized(bool on);
    bool GetMinimizeToTray() const;
    bool SetMinimizeToTray(bool on);
    bool GetPushToTalk() const;
    bool SetPushToTalk(bool on);
    // True when `general` and `hotkey` exist; each missing field keeps the caller's value.
    bool GetHotKey(HotKey& hotKey) const;
    bool SetHotKey(const HotKey& hotKey);
    bool GetVoiceActivated() const;
    bool SetVoiceActivated(bool on);
    int32_t GetVoiceActivationLevel() const; // -1 when missing
    bool SetVoiceActivationLevel(int32_t level);

    // hosting
    std::string GetServerName() const;
    bool SetServerName(const std::string& name);
    std::string GetServerPassword() const; // the plain password; "" when it cannot be opened
    bool SetServerPassword(const std::string& password);
    int32_t GetServerHostPort() const; // `hosting/hostport`, -1 when missing
    bool SetServerHostPort(int32_t port);
    int32_t GetServerSoundPort() const; // `hosting/soundport`, -1 when missing
    bool SetServerSoundPort(int32_t port);
    bool GetHostOnStartup() const;
    bool SetHostOnStartup(bool on);
    // `hosting/map-ports`: open the host and sound ports on the router while hosting; false when
    // missing.
    bool GetMapPorts() const;
    bool SetMapPorts(bool on);

    // client
    int32_t GetClientPort() const; // -1 when missing
    bool SetClientPort(int32_t port);
    int32_t GetClientSoundPort() const; // -1 when missing
    bool SetClientSoundPort(int32_t port);
    bool GetAutoConnect() const;
    bool SetAutoConnect(bool on);
    bool GetReconnect() const;
    bool SetReconnect(bool on);

    // soundsystem (each -1 when missing)
    int32_t GetOutputSystem() const;
    bool SetOutputSystem(int32_t system);
    int32_t GetInputDriver() const;
    bool SetInputDriver(int32_t driver);
    // The microphone's cleaning; absent: noise suppression and echo cancellation on, automatic
    // gain control off.
    bool GetNoiseSuppression() const;
    bool SetNoiseSuppression(bool on);
    bool GetEchoCancellation() const;
    bool SetEchoCancellation(bool on);
    bool GetGainControl() const;
    bool SetGainControl(bool on);
    int32_t GetOutputDriver() const;
    bool SetOutputDriver(int32_t driver);
    int32_t GetMasterVolume() const;
    bool SetMasterVolume(int32_t volume);

    // compression (each -1 when missing; as stored otherwise, see KnownBandModeOrMissing)
    int32_t GetBandMode() const;
    bool SetBandMode(int32_t bandMode);
    int32_t GetQuality() const;
    bool SetQuality(int32_t quality);

    // events: sound files
    std::string GetNewUserSound() const;
    bool SetNewUserSound(const std::string& file);
    std::string GetNewMessageSound() const;
    bool SetNewMessageSound(const std::string& file);
    std::string GetRemovedUserSound() const;
    bool SetRemovedUserSound(const std::string& file);
    std::string GetServerLostSound() const;
    bool SetServerLostSound(const std::string& file);
    bool SetUserReturnedSound(const std::string& file); // kept for the legacy import; nothing reads it
    std::string GetHotKeyPressedSound() const;
    bool SetHotKeyPressedSound(const std::string& file);

    // advanced
    bool GetMixerAutoSelect() const;
    bool SetMixerAutoSelect(bool on);
    int32_t GetMixerSelectInput() const; // -1 when missing
    bool SetMixerSelectInput(int32_t input);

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
    // drops the oldest when there are more than kLatestHostsKept. True when the file was saved.
    bool RememberLatestHost(const HostEntry& entry);
    static constexpr int32_t kLatestHostsKept = 5;

private:
    const tinyxml2::XMLElement* FindSection(const char* section) const;
    const tinyxml2::XMLElement* FindSetting(const char* section, const char* name) const;
    std::string ReadString(const char* section, const char* name) const;
    // `absent` when the element is missing or not a truth value.
    bool ReadBoolean(const char* section, const char* name, bool absent = false) const;
    int32_t ReadInteger(const char* section, const char* name, int32_t missing) const;
    std::string ReadPassword(const tinyxml2::XMLElement* element) const;

    tinyxml2::XMLElement* RootForWriting();
    tinyxml2::XMLElement* SectionForWriting(const char* section);
    bool WriteText(const char* section, const char* name, const std::string& text);
    bool WriteBoolean(const char* section, const char* name, bool value);
    bool WriteInteger(const char* section, const char* name, int32_t value);
    // Replaces (or appends) `element` in the section and saves.
    bool WriteElement(const char* section, tinyxml2::XMLElement* element);

    // The list's section, for a change; null when the root or the section is missing.
    tinyxml2::XMLElement* FindListForChange(const char* list);
    bool ReadHost(const tinyxml2::XMLElement* host, bool withName, HostEntry& entry) const;
    // A new `host` element; null (with the reason in m_saveError) when the password cannot be
    // protected.
    tinyxml2::XMLElement* NewHostElement(const HostEntry& entry, bool withName);
    bool AppendHost(const char* list, const HostEntry& entry, bool withName);
    tinyxml2::XMLElement* FindEqualLatestHost(const HostEntry& entry);

    std::unique_ptr<tinyxml2::XMLDocument> m_document;
    CPasswordProtector m_protector;
    std::filesystem::path m_fileName;
    bool m_hasError = false;
    int m_batchDepth = 0;
    bool m_batchChanged = false;
    std::string m_loadError;
    std::string m_saveError;
    std::function<void(const std::string&)> m_saveFailureListener;
    std::string m_reportedSaveFailure; // what the listener was told last; empty after a good save
};

} // namespace parlavox
