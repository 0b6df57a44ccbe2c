#include "settings/SettingsFile.h"

#include "common/NamedFile.h"
#include "settings/AtomicFile.h"
#include "settings/XmlValues.h"

#include <cstring>
#include <optional>
#include <tinyxml2.h>

namespace parlavox {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

constexpr const char* kRootName = "parlavox";
constexpr const char* kVersion = "1.1";
constexpr mode_t kFileMode = 0600; // the file holds protected passwords

const char* BooleanText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

CSettingsFile::CSettingsFile(std::filesystem::path passwordKeyFile)
    : m_document(std::make_unique<XMLDocument>()), m_protector(std::move(passwordKeyFile))
{
}

CSettingsFile::~CSettingsFile() = default;

bool CSettingsFile::Load(const std::filesystem::path& fileName)
{
    m_fileName = fileName;
    m_document->Clear();
    const std::optional<std::string> text = ReadNamedFile(fileName.string(), kMaxFileBytes, m_loadError);
    if (!text) {
        m_hasError = true;
        return false;
    }
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
        m_hasError = false;
        m_loadError.clear();
        return false;
    }
    m_loadError = ParseXmlText(*m_document, *text);
    if (m_loadError.empty() && m_document->FirstChildElement() == nullptr) {
        m_loadError = "the file holds no element";
    }
    m_hasError = !m_loadError.empty();
    if (m_hasError) {
        m_document->Clear(); // whatever the parser got before the fault is not used
    }
    return !m_hasError;
}

bool CSettingsFile::CreateDefault(const std::filesystem::path& fileName)
{
    m_document->Clear();
    m_document->Parse(kDefaultDocument);
    m_hasError = m_document->Error();
    m_loadError = m_hasError ? m_document->ErrorStr() : "";
    m_fileName = fileName;
    if (!Save()) {
        m_fileName.clear();
        return false;
    }
    return Load(fileName);
}

bool CSettingsFile::Save()
{
    if (m_fileName.empty()) {
        m_saveError = "The settings have no file to be saved to";
        return false;
    }
    int errorNumber = 0;
    const bool saved =
        WriteFileAtomically(m_fileName, PrintDocument(*m_document), kFileMode, m_saveError, &errorNumber);
    if (saved) {
        m_reportedSaveFailure.clear();
        return true;
    }
    const std::string text = "Could not save the settings: " +
                             (errorNumber != 0 ? std::string(std::strerror(errorNumber)) : m_saveError);
    if (text != m_reportedSaveFailure) {
        m_reportedSaveFailure = text;
        if (m_saveFailureListener) {
            m_saveFailureListener(text);
        }
    }
    return false;
}

void CSettingsFile::SetSaveFailureListener(std::function<void(const std::string& text)> listener)
{
    m_saveFailureListener = std::move(listener);
}

bool CSettingsFile::SetVersion()
{
    RootForWriting()->SetAttribute("version", kVersion);
    return Save();
}

// ---- reading

const XMLElement* CSettingsFile::FindSection(const char* section) const
{
    const XMLElement* root = m_document->FirstChildElement();
    return root != nullptr ? root->FirstChildElement(section) : nullptr;
}

const XMLElement* CSettingsFile::FindSetting(const char* section, const char* name) const
{
    const XMLElement* parent = FindSection(section);
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

std::string CSettingsFile::ReadString(const char* section, const char* name) const
{
    return ElementText(FindSetting(section, name));
}

bool CSettingsFile::ReadBoolean(const char* section, const char* name, bool absent) const
{
    const XMLElement* element = FindSetting(section, name);
    return element != nullptr ? ParseBooleanText(ElementText(element)).value_or(absent) : absent;
}

int32_t CSettingsFile::ReadInteger(const char* section, const char* name, int32_t missing) const
{
    const XMLElement* element = FindSetting(section, name);
    return element != nullptr ? ParseIntegerText(ElementText(element)) : missing;
}

std::string CSettingsFile::ReadPassword(const XMLElement* element) const
{
    return m_protector.Unprotect(ElementText(element));
}

// ---- writing

XMLElement* CSettingsFile::RootForWriting()
{
    XMLElement* root = m_document->FirstChildElement();
    if (root != nullptr) {
        return root;
    }
    if (m_document->NoChildren()) {
        m_document->InsertEndChild(m_document->NewDeclaration("xml version=\"1.0\" "));
    }
    root = m_document->NewElement(kRootName);
    root->SetAttribute("version", kVersion);
    m_document->InsertEndChild(root);
    return root;
}

XMLElement* CSettingsFile::SectionForWriting(const char* section)
{
    XMLElement* root = RootForWriting();
    XMLElement* found = root->FirstChildElement(section);
    if (found == nullptr) {
        found = m_document->NewElement(section);
        root->InsertEndChild(found);
    }
    return found;
}

bool CSettingsFile::WriteElement(const char* section, XMLElement* element)
{
    ReplaceOrAppendChild(SectionForWriting(section), element);
    if (m_batchDepth > 0) {
        m_batchChanged = true;
        return true;
    }
    return Save();
}

void CSettingsFile::BeginBatch()
{
    ++m_batchDepth;
}

bool CSettingsFile::EndBatch()
{
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchChanged) {
        return true;
    }
    m_batchChanged = false;
    return Save();
}

bool CSettingsFile::WriteText(const char* section, const char* name, const std::string& text)
{
    return WriteElement(section, NewTextElement(*m_document, name, text));
}

bool CSettingsFile::WriteBoolean(const char* section, const char* name, bool value)
{
    return WriteText(section, name, BooleanText(value));
}

bool CSettingsFile::WriteInteger(const char* section, const char* name, int32_t value)
{
    return WriteText(section, name, FormatInteger(value));
}

// ---- the settings

bool CSettingsFile::Get(const BoolSetting& key) const
{
    return ReadBoolean(key.section, key.element, key.defaultValue);
}

int32_t CSettingsFile::Get(const IntSetting& key) const
{
    return Find(key).value_or(key.defaultValue);
}

std::string CSettingsFile::Get(const TextSetting& key) const
{
    return ReadString(key.section, key.element);
}

std::optional<int32_t> CSettingsFile::Find(const IntSetting& key) const
{
    const XMLElement* element = FindSetting(key.section, key.element);
    return element != nullptr ? key.Known(ParseIntegerText(ElementText(element))) : std::nullopt;
}

bool CSettingsFile::Set(const BoolSetting& key, bool on)
{
    return WriteText(key.section, key.element, BooleanText(on));
}

bool CSettingsFile::Set(const IntSetting& key, int32_t value)
{
    return WriteText(key.section, key.element, FormatInteger(value));
}

bool CSettingsFile::Set(const TextSetting& key, const std::string& text)
{
    return WriteText(key.section, key.element, text);
}

std::string CSettingsFile::GetNickname() const
{
    return ReadString("general", "nickname");
}
bool CSettingsFile::SetNickname(const std::string& nickname)
{
    return WriteText("general", "nickname", nickname);
}
bool CSettingsFile::GetStartMinimized() const
{
    return ReadBoolean("general", "start-minimized");
}
bool CSettingsFile::SetStartMinimized(bool on)
{
    return WriteBoolean("general", "start-minimized", on);
}
bool CSettingsFile::GetMinimizeToTray() const
{
    return ReadBoolean("general", "minimize-to-tray");
}
bool CSettingsFile::SetMinimizeToTray(bool on)
{
    return WriteBoolean("general", "minimize-to-tray", on);
}
bool CSettingsFile::GetPushToTalk() const
{
    return ReadBoolean("general", "push-to-talk");
}
bool CSettingsFile::SetPushToTalk(bool on)
{
    return WriteBoolean("general", "push-to-talk", on);
}
bool CSettingsFile::GetVoiceActivated() const
{
    return ReadBoolean("general", "voice-activated");
}
bool CSettingsFile::SetVoiceActivated(bool on)
{
    return WriteBoolean("general", "voice-activated", on);
}
int32_t CSettingsFile::GetVoiceActivationLevel() const
{
    return ReadInteger("general", "voice-activation-level", -1);
}
bool CSettingsFile::SetVoiceActivationLevel(int32_t level)
{
    return WriteInteger("general", "voice-activation-level", level);
}

bool CSettingsFile::GetHotKey(HotKey& hotKey) const
{
    const XMLElement* element = FindSetting("general", "hotkey");
    if (element == nullptr) {
        return false;
    }
    auto readFlag = [element](const char* name, bool& flag) {
        if (const XMLElement* child = element->FirstChildElement(name)) {
            flag = ParseBooleanText(ElementText(child)).value_or(flag);
        }
    };
    readFlag("win", hotKey.win);
    readFlag("control", hotKey.ctrl);
    readFlag("alt", hotKey.alt);
    readFlag("shift", hotKey.shift);
    if (const XMLElement* other = element->FirstChildElement("other")) {
        hotKey.key = ParseIntegerText(ElementText(other));
    }
    return true;
}

bool CSettingsFile::SetHotKey(const HotKey& hotKey)
{
    XMLElement* element = m_document->NewElement("hotkey");
    element->InsertEndChild(NewTextElement(*m_document, "win", BooleanText(hotKey.win)));
    element->InsertEndChild(NewTextElement(*m_document, "control", BooleanText(hotKey.ctrl)));
    element->InsertEndChild(NewTextElement(*m_document, "alt", BooleanText(hotKey.alt)));
    element->InsertEndChild(NewTextElement(*m_document, "shift", BooleanText(hotKey.shift)));
    element->InsertEndChild(NewTextElement(*m_document, "other", FormatInteger(hotKey.key)));
    return WriteElement("general", element);
}

std::string CSettingsFile::GetServerName() const
{
    return ReadString("hosting", "server-name");
}
bool CSettingsFile::SetServerName(const std::string& name)
{
    return WriteText("hosting", "server-name", name);
}

std::string CSettingsFile::GetServerPassword() const
{
    return ReadPassword(FindSetting("hosting", "server-password"));
}

bool CSettingsFile::SetServerPassword(const std::string& password)
{
    const std::optional<std::string> stored = m_protector.Protect(password, m_saveError);
    return stored.has_value() && WriteText("hosting", "server-password", *stored);
}

int32_t CSettingsFile::GetServerHostPort() const
{
    return ReadInteger("hosting", "hostport", -1);
}
bool CSettingsFile::SetServerHostPort(int32_t port)
{
    return WriteInteger("hosting", "hostport", port);
}
int32_t CSettingsFile::GetServerSoundPort() const
{
    return ReadInteger("hosting", "soundport", -1);
}
bool CSettingsFile::SetServerSoundPort(int32_t port)
{
    return WriteInteger("hosting", "soundport", port);
}
bool CSettingsFile::GetHostOnStartup() const
{
    return ReadBoolean("hosting", "host-on-startup");
}
bool CSettingsFile::SetHostOnStartup(bool on)
{
    return WriteBoolean("hosting", "host-on-startup", on);
}

bool CSettingsFile::GetMapPorts() const
{
    return ReadBoolean("hosting", "map-ports");
}
bool CSettingsFile::SetMapPorts(bool on)
{
    return WriteBoolean("hosting", "map-ports", on);
}

int32_t CSettingsFile::GetClientPort() const
{
    return ReadInteger("client", "port", -1);
}
bool CSettingsFile::SetClientPort(int32_t port)
{
    return WriteInteger("client", "port", port);
}
int32_t CSettingsFile::GetClientSoundPort() const
{
    return ReadInteger("client", "soundport", -1);
}
bool CSettingsFile::SetClientSoundPort(int32_t port)
{
    return WriteInteger("client", "soundport", port);
}
bool CSettingsFile::GetAutoConnect() const
{
    return ReadBoolean("client", "auto-connect");
}
bool CSettingsFile::SetAutoConnect(bool on)
{
    return WriteBoolean("client", "auto-connect", on);
}
bool CSettingsFile::GetReconnect() const
{
    return ReadBoolean("client", "reconnect");
}
bool CSettingsFile::SetReconnect(bool on)
{
    return WriteBoolean("client", "reconnect", on);
}

int32_t CSettingsFile::GetOutputSystem() const
{
    return ReadInteger("soundsystem", "output-system", -1);
}
bool CSettingsFile::SetOutputSystem(int32_t system)
{
    return WriteInteger("soundsystem", "output-system", system);
}
int32_t CSettingsFile::GetInputDriver() const
{
    return ReadInteger("soundsystem", "input-driver", -1);
}
bool CSettingsFile::SetInputDriver(int32_t driver)
{
    return WriteInteger("soundsystem", "input-driver", driver);
}
int32_t CSettingsFile::GetOutputDriver() const
{
    return ReadInteger("soundsystem", "output-driver", -1);
}
bool CSettingsFile::SetOutputDriver(int32_t driver)
{
    return WriteInteger("soundsystem", "output-driver", driver);
}
bool CSettingsFile::GetNoiseSuppression() const
{
    return ReadBoolean("soundsystem", "noise-suppression", true);
}
bool CSettingsFile::SetNoiseSuppression(bool on)
{
    return WriteBoolean("soundsystem", "noise-suppression", on);
}
bool CSettingsFile::GetEchoCancellation() const
{
    return ReadBoolean("soundsystem", "echo-cancellation", true);
}
bool CSettingsFile::SetEchoCancellation(bool on)
{
    return WriteBoolean("soundsystem", "echo-cancellation", on);
}
bool CSettingsFile::GetGainControl() const
{
    return ReadBoolean("soundsystem", "gain-control", false);
}
bool CSettingsFile::SetGainControl(bool on)
{
    return WriteBoolean("soundsystem", "gain-control", on);
}
int32_t CSettingsFile::GetMasterVolume() const
{
    return ReadInteger("soundsystem", "volume", -1);
}
bool CSettingsFile::SetMasterVolume(int32_t volume)
{
    return WriteInteger("soundsystem", "volume", volume);
}

int32_t CSettingsFile::GetBandMode() const
{
    return ReadInteger("compression", "bandmode", -1);
}
bool CSettingsFile::SetBandMode(int32_t bandMode)
{
    return WriteInteger("compression", "bandmode", bandMode);
}
int32_t CSettingsFile::GetQuality() const
{
    return ReadInteger("compression", "quality", -1);
}
bool CSettingsFile::SetQuality(int32_t quality)
{
    return WriteInteger("compression", "quality", quality);
}

std::string CSettingsFile::GetNewUserSound() const
{
    return ReadString("events", "newuser");
}
bool CSettingsFile::SetNewUserSound(const std::string& file)
{
    return WriteText("events", "newuser", file);
}
std::string CSettingsFile::GetNewMessageSound() const
{
    return ReadString("events", "newmessage");
}
bool CSettingsFile::SetNewMessageSound(const std::string& file)
{
    return WriteText("events", "newmessage", file);
}
std::string CSettingsFile::GetRemovedUserSound() const
{
    return ReadString("events", "removeduser");
}
bool CSettingsFile::SetRemovedUserSound(const std::string& file)
{
    return WriteText("events", "removeduser", file);
}
std::string CSettingsFile::GetServerLostSound() const
{
    return ReadString("events", "serverlost");
}
bool CSettingsFile::SetServerLostSound(const std::string& file)
{
    return WriteText("events", "serverlost", file);
}
bool CSettingsFile::SetUserReturnedSound(const std::string& file)
{
    return WriteText("events", "userreturned", file);
}
std::string CSettingsFile::GetHotKeyPressedSound() const
{
    return ReadString("events", "hotkeypressed");
}
bool CSettingsFile::SetHotKeyPressedSound(const std::string& file)
{
    return WriteText("events", "hotkeypressed", file);
}

bool CSettingsFile::GetMixerAutoSelect() const
{
    return ReadBoolean("advanced", "mixer-auto-select");
}
bool CSettingsFile::SetMixerAutoSelect(bool on)
{
    return WriteBoolean("advanced", "mixer-auto-select", on);
}
int32_t CSettingsFile::GetMixerSelectInput() const
{
    return ReadInteger("advanced", "mixer-select-input", -1);
}
bool CSettingsFile::SetMixerSelectInput(int32_t input)
{
    return WriteInteger("advanced", "mixer-select-input", input);
}

bool CSettingsFile::GetWindowPlacement(int32_t& left, int32_t& top, int32_t& width, int32_t& height) const
{
    const XMLElement* element = FindSetting("main", "windowplacement");
    if (element == nullptr) {
        return false;
    }
    auto read = [element](const char* name, int32_t& value) {
        if (const XMLElement* child = element->FirstChildElement(name)) {
            value = ParseIntegerText(ElementText(child));
        }
    };
    read("left", left);
    read("top", top);
    read("width", width);
    read("height", height);
    return true;
}

bool CSettingsFile::SetWindowPlacement(int32_t left, int32_t top, int32_t width, int32_t height)
{
    XMLElement* element = m_document->NewElement("windowplacement");
    element->InsertEndChild(NewTextElement(*m_document, "left", FormatInteger(left)));
    element->InsertEndChild(NewTextElement(*m_document, "top", FormatInteger(top)));
    element->InsertEndChild(NewTextElement(*m_document, "width", FormatInteger(width)));
    element->InsertEndChild(NewTextElement(*m_document, "height", FormatInteger(height)));
    return WriteElement("main", element);
}

} // namespace parlavox
