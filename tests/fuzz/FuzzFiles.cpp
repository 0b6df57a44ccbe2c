// Arbitrary bytes as the files the program reads: a host entry file (handed between users, so
// anybody may have written it), the settings file with its host lists and protected passwords,
// and the old INI settings. The first byte chooses the reader; the rest is the file. Nothing may
// crash, read outside a buffer or hang. (A port read from a file may be any number: whoever
// uses it checks its range.)

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "settings/HostEntryFile.h"
#include "settings/IniFile.h"
#include "settings/SettingsFile.h"

namespace {

using namespace parlavox;

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The input as a file: one memory file, rewritten for each input and read by its /proc name.
class CInputFile {
public:
    CInputFile() : m_fd(memfd_create("parlavox-fuzz", 0))
    {
        Require(m_fd >= 0);
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    const std::filesystem::path& Write(const uint8_t* data, size_t size)
    {
        Require(ftruncate(m_fd, 0) == 0);
        Require(pwrite(m_fd, data, size, 0) == static_cast<ssize_t>(size));
        return m_path;
    }

private:
    int m_fd;
    std::filesystem::path m_path;
};

// Where the settings keep the key of their protected passwords; made once.
std::filesystem::path KeyFile()
{
    static const std::filesystem::path file = [] {
        char folder[] = "/tmp/parlavox-fuzz-XXXXXX";
        Require(mkdtemp(folder) != nullptr);
        return std::filesystem::path(folder) / "key";
    }();
    return file;
}

void ReadHostFile(const std::filesystem::path& path)
{
    CHostEntryFile file;
    if (!file.Load(path)) {
        return;
    }
    HostEntry entry;
    static_cast<void>(file.ReadHostEntry(entry));
}

void ReadSettings(const std::filesystem::path& path)
{
    CSettingsFile settings(KeyFile());
    if (!settings.Load(path))
        return;
    settings.Get(setting::kNickname);
    settings.GetServerPassword();
    HotKey hotKey;
    settings.GetHotKey(hotKey);
    int32_t left = 0, top = 0, width = 0, height = 0;
    settings.GetWindowPlacement(left, top, width, height);
    settings.Get(setting::kBandMode);
    settings.Get(setting::kQuality);
    settings.Get(setting::kNewUserSound);
    // The counts come from the file: read a bounded number of entries past them too.
    const int32_t managed = settings.GetHostManagerCount();
    for (int32_t i = -1; i <= std::min(managed, 64); ++i) {
        HostEntry entry;
        settings.GetHostManagerEntry(i, entry);
    }
    const int32_t latest = settings.GetLatestHostCount();
    for (int32_t i = -1; i <= std::min(latest, 64); ++i) {
        HostEntry entry;
        settings.GetLatestHost(i, entry);
    }
}

void ReadIni(const std::filesystem::path& path)
{
    const CIniFile file(path);
    for (const char* section : {"General", "Client", "Hosting", "SoundSystem", ""}) {
        file.ReadString(section, "Nickname", "x");
        file.ReadInteger(section, "Port", 7);
        file.ReadBoolean(section, "AutoConnect", false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static CInputFile input;
    const std::filesystem::path& path = input.Write(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        ReadHostFile(path);
        break;
    case 1:
        ReadSettings(path);
        break;
    default:
        ReadIni(path);
        break;
    }
    return 0;
}
