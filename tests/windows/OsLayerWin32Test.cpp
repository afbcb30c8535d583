// The Win32 OS layer under Wine: the temporary folder from GetTempPathA, the module's own path,
// file sizes (the low 32 bits, also beyond 4 GiB), the engine's start and wait, the exchange
// file's creation.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "ProgramFolder.h"
#include "ScriptedEngine.h"
#include "os/Os.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using lumoreco::testkit::TempFolder;

const std::string kEngine = ProgramFolder() + "\\recoEngine.exe";

TEST(OsLayerWin32, TemporaryFolderIsGetTempPathAWithItsBackslash) {
    TempFolder folder;
    const lumoreco::testkit::ScopedVariable tmp("TMP", folder.Path());
    char buf[MAX_PATH + 1];
    ASSERT_TRUE(lumoreco::os::GetTempFolder(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), folder.Path() + "\\");

    // A buffer too small for the folder gives nothing, never a cut folder.
    char small[8];
    EXPECT_FALSE(lumoreco::os::GetTempFolder(small, sizeof small));
    EXPECT_STREQ(small, "");
}

TEST(OsLayerWin32, OwnModulePathIsThisProgramWhenLinkedIntoIt) {
    char expected[MAX_PATH + 1];
    ASSERT_NE(GetModuleFileNameA(nullptr, expected, sizeof expected), 0u);
    char buf[512];
    ASSERT_TRUE(lumoreco::os::GetOwnModulePath(buf, sizeof buf));
    EXPECT_STREQ(buf, expected);

    const size_t length = std::string(expected).size();
    std::string cut(length, 'x');
    EXPECT_FALSE(lumoreco::os::GetOwnModulePath(&cut[0], length));
    EXPECT_EQ(cut[0], '\0');
}

TEST(OsLayerWin32, FileSizeIsItsLow32Bits) {
    TempFolder folder;
    const std::string small = folder.Write("small.bin", {1, 2, 3, 4, 5});
    // 4 GiB and 7 bytes, sparse: the low word is 7.
    const std::string big = folder.File("big.bin");
    {
        const HANDLE h =
            CreateFileA(big.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        LARGE_INTEGER end;
        end.QuadPart = (LONGLONG{1} << 32) + 7;
        EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        EXPECT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
    }
    struct Case {
        std::string path;
        bool found;
        uint32_t low;
    } const cases[] = {
        {small, true, 5},
        {big, true, 7},
        {folder.File("missing.bin"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        uint32_t low = 0xDEADBEEF;
        EXPECT_EQ(lumoreco::os::GetFileSizeLow(c.path.c_str(), &low), c.found);
        if (c.found) {
            EXPECT_EQ(low, c.low);
        }
    }
}

// The program gets the command line of the Part's form, byte for byte: the quoted program, a
// blank, the quoted argument and a closing blank. Its exit code is not looked at.
TEST(OsLayerWin32, ProgramStartsWithTheQuotedCommandLineAndIsWaitedFor) {
    TempFolder folder;
    const std::string runLog = folder.File("runs.log");
    const std::string argument = folder.File("fp 3");
    lumoreco::testkit::ScopedScript script("untouched exit=3", runLog);
    ASSERT_TRUE(lumoreco::os::RunProgramAndWait(kEngine.c_str(), argument.c_str()));
    // Waited for: the run is logged once the call returns.
    const std::string log = lumoreco::testkit::ReadFile(runLog);
    EXPECT_NE(log.find("cmdline \"" + kEngine + "\" \"" + argument + "\" \n"), std::string::npos) << log;
    const auto runs = lumoreco::testkit::ReadRuns(runLog);
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 2u);
    EXPECT_EQ(runs[0][1], argument);

    EXPECT_FALSE(
        lumoreco::os::RunProgramAndWait(folder.File("no-such-engine.exe").c_str(), argument.c_str()));
    EXPECT_FALSE(lumoreco::os::RunProgramAndWait(nullptr, argument.c_str()));
}

TEST(OsLayerWin32, ExchangeFileIsCreatedOrEmptied) {
    TempFolder folder;
    const std::string path = folder.Write("fp0", {9, 9, 9});
    std::FILE* f = lumoreco::os::CreateExchangeFile(path.c_str());
    ASSERT_NE(f, nullptr);
    std::fputc('a', f);
    std::fclose(f);
    EXPECT_EQ(lumoreco::testkit::ReadFile(path), "a");
    EXPECT_EQ(lumoreco::os::CreateExchangeFile(folder.File("no-such-folder\\fp0").c_str()), nullptr);
}

}  // namespace

namespace {

// The lock belongs to one open of the file: a second attempt finds it busy, from this process as
// from another, and a process that ends holds nothing, released or not.
TEST(OsLayerWin32, ExchangeLockIsExclusiveAndGoesWithItsProcess) {
    namespace os = lumoreco::os;
    TempFolder folder;
    const std::string path = folder.Write("fp0.lock", {'k'});
    os::FileLock first = os::kNoFileLock;
    ASSERT_EQ(os::TryLockFile(path.c_str(), &first), os::LockResult::kHeld);
    os::FileLock second = os::kNoFileLock;
    EXPECT_EQ(os::TryLockFile(path.c_str(), &second), os::LockResult::kBusy);
    EXPECT_EQ(second, os::kNoFileLock);
    os::ReleaseFileLock(first);
    // Taking the lock neither empties nor replaces the file.
    EXPECT_EQ(lumoreco::testkit::ReadFile(path), "k");

    const std::string holder = ProgramFolder() + "\\lock_holder.exe";
    std::string commandLine = "\"" + holder + "\" \"" + path + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &process));
    for (int waited = 0; waited < 3000 && !fs::exists(path + ".held"); ++waited) Sleep(10);
    ASSERT_TRUE(fs::exists(path + ".held"));
    EXPECT_EQ(os::TryLockFile(path.c_str(), &second), os::LockResult::kBusy);
    ASSERT_TRUE(lumoreco::testkit::WriteFile(path + ".release", ""));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 99;
    GetExitCodeProcess(process.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    ASSERT_EQ(os::TryLockFile(path.c_str(), &second), os::LockResult::kHeld);
    os::ReleaseFileLock(second);
    os::ReleaseFileLock(os::kNoFileLock);

    os::FileLock none = os::kNoFileLock;
    EXPECT_EQ(os::TryLockFile(folder.File("no-such-folder\\fp0.lock").c_str(), &none),
              os::LockResult::kFailed);
    EXPECT_EQ(os::TryLockFile(nullptr, &none), os::LockResult::kFailed);
}

}  // namespace
