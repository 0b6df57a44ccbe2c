/*
 * Keeps the settings as one tinyxml2 document in memory and maps typed reads and writes onto
 * elements below the root's sections. A read walks from root to section to element and falls back
 * at the first missing step. The Set overloads and the hot key, password and window setters build
 * a complete element and hand it to WriteElement, which creates a missing root or section, puts
 * the element in place and saves, or inside a batch leaves the save to EndBatch. Load or
 * CreateDefault must have supplied a file name before a save can succeed.
 */
#include "settings/SettingsFile.h"

#include "common/NamedFile.h"
#include "settings/AtomicFile.h"
#include "settings/XmlValues.h"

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

// Defined here because the header only forward-declares XMLDocument, and the unique_ptr needs the
// complete type to delete it.
CSettingsFile::~CSettingsFile() = default;

Result<void> CSettingsFile::Load(const std::filesystem::path& fileName)
{
    m_fileName = fileName;
    // The old content is dropped before the read, so a failed load leaves an empty document. The
    // file name stays set, so a setter called then would replace the file on disk with a nearly
    // empty one; ForgetFileName prevents that.
    m_document->Clear();
    const Result<std::string> text = ReadNamedFile(fileName.string(), kMaxFileBytes);
    if (!text) {
        m_hasError = true;
        return text.GetFailure();
    }
    // Checked ahead of the parser so that a blank file does not raise the error flag. The document
    // is already empty, and RootForWriting builds a new root at the first write.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
        m_hasError = false;
        return Failure{"the file is empty"};
    }
    std::string fault = ParseXmlText(*m_document, *text);
    // Text can parse without fault and still hold no element, for example when it is only a
    // comment.
    if (fault.empty() && m_document->FirstChildElement() == nullptr) {
        fault = "the file holds no element";
    }
    m_hasError = !fault.empty();
    if (m_hasError) {
        m_document->Clear(); // whatever the parser got before the fault is not used
        return Failure{fault};
    }
    return {};
}

Result<void> CSettingsFile::CreateDefault(const std::filesystem::path& fileName)
{
    m_document->Clear();
    m_document->Parse(kDefaultDocument);
    m_hasError = m_document->Error();
    m_fileName = fileName;
    if (Result<void> saved = Save(); !saved) {
        m_fileName.clear();
        return saved;
    }
    // Reading the file back shows that what reached the disk can be loaded, and sets the error
    // flag by the same rules as any other load.
    return Load(fileName);
}

Result<void> CSettingsFile::Save()
{
    if (m_fileName.empty()) {
        return Failure{"The settings have no file to be saved to"};
    }
    Result<void> saved = WriteFileAtomically(m_fileName, PrintDocument(*m_document), kFileMode);
    if (saved) {
        m_reportedSaveFailure.clear();
        return saved;
    }
    const Failure& failure = saved.GetFailure();
    const std::string text =
        "Could not save the settings: " + (failure.cause.empty() ? failure.message : failure.cause);
    if (text != m_reportedSaveFailure) {
        // Remembered before the call, so a listener that itself triggers a save failing the same
        // way is not called again without end. It is remembered without a listener too: one set
        // later hears nothing of this cause until a save has succeeded or another cause came up.
        m_reportedSaveFailure = text;
        if (m_saveFailureListener) {
            m_saveFailureListener(text);
        }
    }
    return saved;
}

void CSettingsFile::SetSaveFailureListener(std::function<void(const std::string& text)> listener)
{
    m_saveFailureListener = std::move(listener);
}

// Does not go through WriteElement, so it saves at once even inside a batch.
Result<void> CSettingsFile::SetVersion()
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

std::string CSettingsFile::ReadPassword(const XMLElement* element) const
{
    return m_protector.Unprotect(ElementText(element));
}

// ---- writing

XMLElement* CSettingsFile::RootForWriting()
{
    // The first element counts as the root whatever its name; kRootName is used only for a root
    // made here.
    XMLElement* root = m_document->FirstChildElement();
    if (root != nullptr) {
        return root;
    }
    // An XML declaration may stand only at the very start, so it is added only when the document
    // has no nodes at all.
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

Result<void> CSettingsFile::WriteElement(const char* section, XMLElement* element)
{
    ReplaceOrAppendChild(SectionForWriting(section), element);
    // Inside a batch success means only that the document changed; whether it reached the disk is
    // known from the outermost EndBatch.
    if (m_batchDepth > 0) {
        m_batchChanged = true;
        return {};
    }
    return Save();
}

void CSettingsFile::BeginBatch()
{
    ++m_batchDepth;
}

Result<void> CSettingsFile::EndBatch()
{
    // The order of the tests matters. An unmatched call stops at depth 0, so the counter never
    // goes negative. With two nested batches the inner call takes it from 2 to 1 and returns; the
    // outer one reaches 0 and saves if something changed.
    if (m_batchDepth == 0 || --m_batchDepth > 0 || !m_batchChanged) {
        return {};
    }
    // Cleared before the save, so a failed save is not repeated by a later batch without changes.
    // The changes stay in the document and go out with the next save that succeeds.
    m_batchChanged = false;
    return Save();
}

Result<void> CSettingsFile::WriteText(const char* section, const char* name, const std::string& text)
{
    return WriteElement(section, NewTextElement(*m_document, name, text));
}

// ---- the settings

bool CSettingsFile::Get(const BoolSetting& key) const
{
    return ReadBoolean(key.section, key.element, key.defaultValue);
}

int32_t CSettingsFile::Get(const IntSetting& key) const
{
    // A stored volume of 300 is clamped to 255 by Known, while a stored band mode of 7 gives
    // nullopt and so reads as its default 1.
    return Find(key).value_or(key.defaultValue);
}

std::string CSettingsFile::Get(const TextSetting& key) const
{
    return ReadString(key.section, key.element);
}

std::optional<int32_t> CSettingsFile::Find(const IntSetting& key) const
{
    const XMLElement* element = FindSetting(key.section, key.element);
    // Known tests for -1 before the range, so a stored volume of -1 counts as not set and is not
    // clamped to 0.
    return element != nullptr ? key.Known(ParseIntegerText(ElementText(element))) : std::nullopt;
}

bool CSettingsFile::Set(const BoolSetting& key, bool on)
{
    return !WriteText(key.section, key.element, BooleanText(on)).Failed();
}

bool CSettingsFile::Set(const IntSetting& key, int32_t value)
{
    return !WriteText(key.section, key.element, FormatInteger(value)).Failed();
}

bool CSettingsFile::Set(const TextSetting& key, const std::string& text)
{
    return !WriteText(key.section, key.element, text).Failed();
}

bool CSettingsFile::GetHotKey(HotKey& hotKey) const
{
    const XMLElement* element = FindSetting("general", "hotkey");
    if (element == nullptr) {
        return false;
    }
    // A flag whose text is no truth value keeps the caller's value, just like a missing one.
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
    // All five fields are built into one new element before it is attached, so the hot key is
    // replaced as a whole and saved once.
    XMLElement* element = m_document->NewElement("hotkey");
    element->InsertEndChild(NewTextElement(*m_document, "win", BooleanText(hotKey.win)));
    element->InsertEndChild(NewTextElement(*m_document, "control", BooleanText(hotKey.ctrl)));
    element->InsertEndChild(NewTextElement(*m_document, "alt", BooleanText(hotKey.alt)));
    element->InsertEndChild(NewTextElement(*m_document, "shift", BooleanText(hotKey.shift)));
    element->InsertEndChild(NewTextElement(*m_document, "other", FormatInteger(hotKey.key)));
    return !WriteElement("general", element).Failed();
}

std::string CSettingsFile::GetServerPassword() const
{
    return ReadPassword(FindSetting("hosting", "server-password"));
}

Result<void> CSettingsFile::SetServerPassword(const std::string& password)
{
    // Protecting comes before any change to the document, so a failure leaves the stored password
    // as it was. An empty password passes through and is written as empty text.
    const Result<std::string> stored = m_protector.Protect(password);
    if (!stored) {
        return stored.GetFailure();
    }
    return WriteText("hosting", "server-password", *stored);
}

bool CSettingsFile::GetWindowPlacement(int32_t& left, int32_t& top, int32_t& width, int32_t& height) const
{
    const XMLElement* element = FindSetting("main", "windowplacement");
    if (element == nullptr) {
        return false;
    }
    // These numbers bypass IntSetting, so neither a range nor its rule for -1 applies: a stored
    // left of -1 is an ordinary position here.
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
    // The values are written unchecked, and the four go in together as one element with a single
    // save.
    XMLElement* element = m_document->NewElement("windowplacement");
    element->InsertEndChild(NewTextElement(*m_document, "left", FormatInteger(left)));
    element->InsertEndChild(NewTextElement(*m_document, "top", FormatInteger(top)));
    element->InsertEndChild(NewTextElement(*m_document, "width", FormatInteger(width)));
    element->InsertEndChild(NewTextElement(*m_document, "height", FormatInteger(height)));
    return !WriteElement("main", element).Failed();
}

} // namespace parlavox
