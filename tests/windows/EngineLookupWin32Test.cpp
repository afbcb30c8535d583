// The engine is looked for beside the module whose code runs, here a DLL loaded with LoadLibrary,
// not beside the program or in the working folder; its path is the module's folder, a backslash
// and recoEngine.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ProgramFolder.h"
#include "ScriptedEngine.h"
#include "engine/EngineProcess.h"
#include "testkit/TempFolder.h"

namespace fs = std::filesystem;
using lumoreco::testkit::TempFolder;

namespace {

const std::string kEngine = ProgramFolder() + "\\recoEngine.exe";
const std::string kProbe = ProgramFolder() + "\\probe\\probe.dll";

// A loaded copy of the probe DLL and its two entry points.
class LoadedProbe {
public:
    explicit LoadedProbe(const std::string& path) : module_(LoadLibraryA(path.c_str())) {
        if (module_ == nullptr) return;
        ownModulePath_ = reinterpret_cast<bool (*)(char*, size_t)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "ProbeOwnModulePath")));
        runEngine_ = reinterpret_cast<bool (*)(const char*, RECO_ITEM*, uint32_t)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "ProbeRunFingerprintEngine")));
    }
    ~LoadedProbe() {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    LoadedProbe(const LoadedProbe&) = delete;
    LoadedProbe& operator=(const LoadedProbe&) = delete;

    bool Loaded() const { return module_ != nullptr && ownModulePath_ != nullptr && runEngine_ != nullptr; }
    std::string OwnModulePath() const {
        char buf[MAX_PATH + 1];
        return ownModulePath_(buf, sizeof buf) ? buf : "(failed)";
    }
    bool RunEngine(const std::string& exchangePath, RECO_ITEM* items, uint32_t count) const {
        return runEngine_(exchangePath.c_str(), items, count);
    }

private:
    HMODULE module_;
    bool (*ownModulePath_)(char*, size_t) = nullptr;
    bool (*runEngine_)(const char*, RECO_ITEM*, uint32_t) = nullptr;
};

}  // namespace

TEST(EngineLookupWin32, EnginePathIsTheModulesFolderABackslashAndTheEngineName) {
    struct Case {
        const char* modulePath;
        size_t size;
        bool ok;
        const char* enginePath;
    } const cases[] = {
        {"C:\\App\\LumoRecoSong.dll", 512, true, "C:\\App\\recoEngine.exe"},
        {"C:\\Program Files\\a b\\LumoRecoSong.dll", 512, true, "C:\\Program Files\\a b\\recoEngine.exe"},
        // A library in a drive's root folder.
        {"C:\\LumoRecoSong.dll", 512, true, "C:\\recoEngine.exe"},
        {"LumoRecoSong.dll", 512, false, ""},
        // "C:\App\recoEngine.exe" is 21 characters: it fits in 22 bytes, not in 21.
        {"C:\\App\\x.dll", 22, true, "C:\\App\\recoEngine.exe"},
        {"C:\\App\\x.dll", 21, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modulePath);
        std::vector<char> buf(c.size, 'x');
        EXPECT_EQ(lumoreco::MakeEnginePath(c.modulePath, buf.data(), buf.size()), c.ok);
        EXPECT_STREQ(buf.data(), c.enginePath);
    }
}

// Loaded by a relative name from one working folder and used from another, the DLL still runs
// the engine beside its own file, with the command line of the Part's form.
TEST(EngineLookupWin32, EngineBesideTheLoadedDllRuns) {
    TempFolder folder;
    const std::string dllFolder = folder.File("lib folder");
    fs::create_directory(dllFolder);
    fs::copy_file(kProbe, dllFolder + "\\probe.dll");
    fs::copy_file(kEngine, dllFolder + "\\recoEngine.exe");
    const std::string runLog = folder.File("runs.log");
    lumoreco::testkit::ScopedScript script("fill", runLog);

    const fs::path workingFolder = fs::current_path();
    fs::current_path(folder.Path());
    LoadedProbe probe("lib folder\\probe.dll");
    fs::current_path(workingFolder);
    ASSERT_TRUE(probe.Loaded()) << GetLastError();

    EXPECT_EQ(probe.OwnModulePath(), dllFolder + "\\probe.dll");
    RECO_ITEM item;
    std::snprintf(item.szPath, sizeof item.szPath, "C:\\music\\a.mp3");
    const std::string exchange = folder.File("fp3");
    ASSERT_TRUE(probe.RunEngine(exchange, &item, 1));
    EXPECT_EQ(std::vector<uint32_t>(item.fingerprint, item.fingerprint + 256),
              lumoreco::testkit::ScriptedFingerprint("C:\\music\\a.mp3"));
    const auto runs = lumoreco::testkit::ReadRuns(runLog);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at(0), dllFolder + "\\recoEngine.exe");
    std::ifstream in(runLog);
    std::string line, commandLine;
    while (std::getline(in, line)) {
        if (line.rfind("cmdline ", 0) == 0) commandLine = line.substr(8);
    }
    EXPECT_EQ(commandLine, "\"" + dllFolder + "\\recoEngine.exe\" \"" + exchange + "\" ");
}

// Without an engine beside the DLL nothing runs, although one lies beside the program.
TEST(EngineLookupWin32, NoEngineBesideTheDllRunsNothing) {
    TempFolder folder;
    fs::copy_file(kProbe, folder.File("probe.dll"));
    const std::string runLog = folder.File("runs.log");
    lumoreco::testkit::ScopedScript script("fill", runLog);
    LoadedProbe probe(folder.File("probe.dll"));
    ASSERT_TRUE(probe.Loaded());
    RECO_ITEM item;
    EXPECT_FALSE(probe.RunEngine(folder.File("fp0"), &item, 1));
    EXPECT_TRUE(lumoreco::testkit::ReadRuns(runLog).empty());
}
