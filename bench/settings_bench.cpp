// The cost of the settings file's rules: every setter saves the whole file atomically (print,
// write a temporary file, fsync, rename, fsync the folder), and the legacy import makes one such
// save per value. Run in a temporary folder on the file system of $TMPDIR.
#include "settings/DataFolder.h"
#include "settings/LegacyImport.h"
#include "settings/SettingsFile.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>

namespace {

using namespace parlavox;

// A temporary data folder holding a settings file with `hosts` latest hosts and a few values.
// The benchmarks measure working files only: a setup that fails stops the run.
void Require(const Result<void>& result)
{
    if (!result) {
        std::abort();
    }
}

class BenchFolder {
public:
    explicit BenchFolder(int hosts)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "parlavox-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_folder = pattern;
        CSettingsFile settings(PasswordKeyFilePath(m_folder));
        Require(settings.CreateDefault(SettingsFilePath(m_folder)));
        settings.Set(setting::kNickname, "benchmark");
        Require(settings.SetServerPassword("hosting secret"));
        settings.SetHotKey(HotKey{.ctrl = true, .alt = false, .shift = true, .win = false, .key = 84});
        for (int i = 0; i < hosts; ++i) {
            settings.AddLatestHost(
                HostEntry{"", "host" + std::to_string(i) + ".example", "pw", 10300, 10301});
        }
    }
    ~BenchFolder() { std::filesystem::remove_all(m_folder); }
    const std::filesystem::path& Path() const { return m_folder; }

private:
    std::filesystem::path m_folder;
};

void BM_Setter(benchmark::State& state)
{
    BenchFolder folder(static_cast<int>(state.range(0)));
    CSettingsFile settings(PasswordKeyFilePath(folder.Path()));
    Require(settings.Load(SettingsFilePath(folder.Path())));
    int32_t volume = 0;
    for (auto _ : state) {
        if (!settings.Set(setting::kMasterVolume, volume++ & 255)) {
            state.SkipWithError("save failed");
        }
    }
}
BENCHMARK(BM_Setter)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_Getter(benchmark::State& state)
{
    BenchFolder folder(5);
    CSettingsFile settings(PasswordKeyFilePath(folder.Path()));
    Require(settings.Load(SettingsFilePath(folder.Path())));
    for (auto _ : state) {
        benchmark::DoNotOptimize(settings.Get(setting::kVoiceActivationLevel));
    }
}
BENCHMARK(BM_Getter);

void BM_GetLatestHostWithPassword(benchmark::State& state)
{
    BenchFolder folder(5);
    CSettingsFile settings(PasswordKeyFilePath(folder.Path()));
    Require(settings.Load(SettingsFilePath(folder.Path())));
    for (auto _ : state) {
        HostEntry entry;
        benchmark::DoNotOptimize(settings.GetLatestHost(4, entry));
    }
}
BENCHMARK(BM_GetLatestHostWithPassword)->Unit(benchmark::kMicrosecond);

void BM_LegacyImport(benchmark::State& state)
{
    BenchFolder folder(0);
    const std::filesystem::path ini = LegacyIniFilePath(folder.Path());
    CSettingsFile settings(PasswordKeyFilePath(folder.Path()));
    Require(settings.Load(SettingsFilePath(folder.Path())));
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(ini) << "[General]\nNickname=guest\nPushToTalk=1\n[Latest hosts]\nLastestCount=2\n"
                              "LatestHost0=a\nLatestHostPort0=10300\nLatestHost1=b\nLatestHostPort1=10300\n";
        Require(settings.CreateDefault(SettingsFilePath(folder.Path())));
        state.ResumeTiming();
        if (const Result<void> imported = ImportLegacySettings(settings, ini); !imported) {
            state.SkipWithError(imported.GetFailure().message.c_str());
        }
    }
}
BENCHMARK(BM_LegacyImport)->Unit(benchmark::kMillisecond);

} // namespace
