/*
 * Checks that the engine is found beside the module whose code asks for it, whatever the working
 * folder, and that a path too long for its buffer runs nothing. One test feeds paths straight to
 * MakeEnginePath. The other two copy a probe module and an engine into a temporary folder, load
 * the probe with dlopen and start the engine through it. The script must be set before that run;
 * its log then shows which file ran, if any.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "engine/EngineProcess.h"
#include "testkit/TempFolder.h"

namespace fs = std::filesystem;

using lumoreco::testkit::TempFolder;

namespace {

const std::string kEngine = std::string(LUMORECO_TEST_BIN_DIR) + "/recoEngine.exe";

// One call of MakeEnginePath: size is the whole buffer with the closing zero, and enginePath is
// what the buffer must hold afterwards, an empty string when the call refuses.
struct EnginePathCase {
    const char* modulePath;
    size_t size;
    bool ok;
    const char* enginePath;
};

// A loaded copy of the probe module and its two entry points.
class LoadedProbe {
public:
    // RTLD_NOW resolves the symbols here, so a probe that lacks one fails to load instead of
    // failing at its first call.
    explicit LoadedProbe(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) return;
        ownModulePath_ = reinterpret_cast<bool (*)(char*, size_t)>(dlsym(handle_, "ProbeOwnModulePath"));
        runEngine_ = reinterpret_cast<bool (*)(const char*, RECO_ITEM*, uint32_t)>(
            dlsym(handle_, "ProbeRunFingerprintEngine"));
    }
    ~LoadedProbe() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    // A copy would close the same handle a second time.
    LoadedProbe(const LoadedProbe&) = delete;
    LoadedProbe& operator=(const LoadedProbe&) = delete;

    bool Loaded() const { return handle_ != nullptr && ownModulePath_ != nullptr && runEngine_ != nullptr; }
    std::string OwnModulePath() const {
        char buf[PATH_MAX];
        return ownModulePath_(buf, sizeof buf) ? buf : "(failed)";
    }
    bool RunEngine(const std::string& exchangePath, RECO_ITEM* items, uint32_t count) const {
        return runEngine_(exchangePath.c_str(), items, count);
    }

private:
    void* handle_;
    bool (*ownModulePath_)(char*, size_t) = nullptr;
    bool (*runEngine_)(const char*, RECO_ITEM*, uint32_t) = nullptr;
};

void CopyExecutable(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
}

}  // namespace

TEST(EngineLookup, EnginePathIsTheModulesFolderAndTheEngineName) {
    const EnginePathCase cases[] = {
        {"/App/liblumorecosong.so", 512, true, "/App/recoEngine.exe"},
        {"/opt/a b/c.d/lib.so", 512, true, "/opt/a b/c.d/recoEngine.exe"},
        {"/liblumorecosong.so", 512, true, "/recoEngine.exe"},
        {"liblumorecosong.so", 512, false, ""},
        {"", 512, false, ""},
        {nullptr, 512, false, ""},
        // "/App/recoEngine.exe" is 19 characters: it fits in 20 bytes, not in 19.
        {"/App/x", 20, true, "/App/recoEngine.exe"},
        {"/App/x", 19, false, ""},
    };
    for (const EnginePathCase& c : cases) {
        SCOPED_TRACE(c.modulePath == nullptr ? "(null)" : c.modulePath);
        // Filled with 'x' and no closing zero, so the empty string expected after a refusal has to
        // be written by the call itself.
        std::vector<char> buf(c.size, 'x');
        EXPECT_EQ(lumoreco::MakeEnginePath(c.modulePath, buf.data(), buf.size()), c.ok);
        EXPECT_STREQ(buf.data(), c.enginePath);
    }
}

// The library loaded by a relative name from one working folder and used from another still
// finds the engine beside its own file.
TEST(EngineLookup, EngineBesideTheLoadedModuleRuns) {
    TempFolder folder;
    const std::string libFolder = folder.File("lib folder");
    fs::create_directory(libFolder);
    CopyExecutable(LUMORECO_ENGINE_PROBE, libFolder + "/probe.so");
    CopyExecutable(kEngine, libFolder + "/recoEngine.exe");
    lumoreco::testkit::ScopedScript script("fill", folder.File("runs.log"));

    const fs::path workingFolder = fs::current_path();
    // The relative name resolves only while this folder is current. Going back before the run
    // means "./lib folder" no longer leads to the engine, so the module's full path must.
    fs::current_path(folder.Path());
    LoadedProbe probe("./lib folder/probe.so");
    fs::current_path(workingFolder);
    ASSERT_TRUE(probe.Loaded()) << dlerror();

    EXPECT_EQ(probe.OwnModulePath(), fs::canonical(libFolder + "/probe.so").string());
    RECO_ITEM item;
    std::snprintf(item.szPath, sizeof item.szPath, "/music/a.mp3");
    ASSERT_TRUE(probe.RunEngine(folder.File("fp0"), &item, 1));
    EXPECT_EQ(std::vector<uint32_t>(item.fingerprint, item.fingerprint + 256),
              lumoreco::testkit::ScriptedFingerprint("/music/a.mp3"));
    const auto runs = lumoreco::testkit::ReadRuns(folder.File("runs.log"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].at(0), fs::canonical(libFolder + "/recoEngine.exe").string());
}

// In a folder so deep that "<folder>/recoEngine.exe" does not fit in its 511 characters, a cut
// path would name "<folder>/recoEngine" — planted here — instead: nothing may run.
TEST(EngineLookup, EnginePathThatDoesNotFitRunsNothing) {
    TempFolder folder;
    // Each round adds a slash and at most 200 letters, which keeps every added name below the
    // usual limit of 255. From 20 characters the length goes 221, 422, 500.
    std::string deep = fs::canonical(folder.Path()).string();
    while (deep.size() < 500) deep += "/" + std::string(std::min<size_t>(200, 499 - deep.size()), 'd');
    // The exact length matters: with "/recoEngine.exe" the path has 515 characters, too many,
    // while "/recoEngine" makes 511 and would just fit.
    ASSERT_EQ(deep.size(), 500u);
    fs::create_directories(deep);
    CopyExecutable(LUMORECO_ENGINE_PROBE, deep + "/p.so");
    CopyExecutable(kEngine, deep + "/recoEngine");
    CopyExecutable(kEngine, deep + "/recoEngine.exe");
    lumoreco::testkit::ScopedScript script("fill", folder.File("runs.log"));

    LoadedProbe probe(deep + "/p.so");
    ASSERT_TRUE(probe.Loaded()) << dlerror();
    EXPECT_EQ(probe.OwnModulePath(), deep + "/p.so");
    RECO_ITEM item;
    EXPECT_FALSE(probe.RunEngine(folder.File("fp0"), &item, 1));
    EXPECT_TRUE(lumoreco::testkit::ReadRuns(folder.File("runs.log")).empty());
}
