/*
 * Checks the operating system layer against real files, links, locks and child processes on a
 * POSIX system. Each test works in its own scratch folder, so a planted link or leftover file
 * cannot reach another test. The temp folder tests also redirect TMPDIR to that scratch folder.
 * Process tests start a scripted engine program, which logs its arguments and descriptors to a
 * file that the test reads afterwards. Process-wide state such as the umask and signal handling is
 * put back before the checks that depend on it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "os/Os.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace os = lumoreco::os;

using lumoreco::testkit::ReadBytes;
using lumoreco::testkit::TempFolder;

namespace {

// The log records this path as the program's first argument, so the process tests compare against
// it too.
const std::string kEngine = std::string(LUMORECO_TEST_BIN_DIR) + "/recoEngine.exe";

// Points TMPDIR at a scratch folder for one test and puts the old value back.
class TempFolderTest : public ::testing::Test {
protected:
    // The name carries the effective user id, so user 1000 gets "lumoreco-1000" under TMPDIR.
    std::string PrivateFolder() const { return folder_.File("lumoreco-" + std::to_string(geteuid())); }

    // Must stay declared before tmpdir_, whose initializer reads its path. Destruction runs in
    // reverse, so TMPDIR is restored before this folder object goes away.
    TempFolder folder_;
    lumoreco::testkit::ScopedVariable tmpdir_{"TMPDIR", folder_.Path()};
};

}  // namespace

TEST_F(TempFolderTest, CreatesAPrivateFolderEndingWithTheSeparator) {
    char buf[512];
    ASSERT_TRUE(os::GetTempFolder(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), PrivateFolder() + "/");
    struct stat st;
    // lstat does not follow links, so a link to a folder would fail the next check.
    ASSERT_EQ(lstat(PrivateFolder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A second call finds the same folder.
    ASSERT_TRUE(os::GetTempFolder(buf, sizeof buf));
    EXPECT_EQ(std::string(buf), PrivateFolder() + "/");
}

TEST_F(TempFolderTest, RefusesAFolderThatIsNotPrivate) {
    const std::string elsewhere = folder_.File("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        const char* what;
        // The lambdas capture nothing, which lets them convert to this plain function pointer.
        // Each one receives both paths, even if it needs only the first.
        bool (*plant)(const std::string& at, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"a symbolic link to a private folder",
         [](const std::string& at, const std::string& to) { return symlink(to.c_str(), at.c_str()) == 0; }},
        {"open to others",
         [](const std::string& at, const std::string&) {
             // The umask can take bits away from the mode given to mkdir, so the wide mode is set
             // by a separate chmod.
             return mkdir(at.c_str(), 0700) == 0 && chmod(at.c_str(), 0777) == 0;
         }},
        {"a plain file",
         [](const std::string& at, const std::string&) {
             std::FILE* f = std::fopen(at.c_str(), "w");
             return f != nullptr && std::fclose(f) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case planted. For the symbolic link this removes the link
        // itself and leaves the folder it points to.
        std::filesystem::remove_all(PrivateFolder());
        ASSERT_TRUE(c.plant(PrivateFolder(), elsewhere));
        // The old text shows that a refusal empties the buffer and does not merely leave it alone.
        char buf[512] = "stale";
        EXPECT_FALSE(os::GetTempFolder(buf, sizeof buf));
        EXPECT_STREQ(buf, "");
    }
}

TEST_F(TempFolderTest, RefusesAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
    // The mode is the accepted 0700, so the foreign owner is the only reason left to refuse the
    // folder.
    ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
    ASSERT_EQ(chown(PrivateFolder().c_str(), 65534, 65534), 0);
    char buf[512];
    EXPECT_FALSE(os::GetTempFolder(buf, sizeof buf));
    EXPECT_STREQ(buf, "");
}

TEST_F(TempFolderTest, BufferTooSmallIsAFailure) {
    // Eight bytes cannot hold any valid result, since "/lumoreco-" alone takes ten.
    char buf[8] = "stale";
    EXPECT_FALSE(os::GetTempFolder(buf, sizeof buf));
    EXPECT_STREQ(buf, "");
}

TEST(OsLayer, OwnModuleIsTheRunningTestProgram) {
    char buf[PATH_MAX];
    ASSERT_TRUE(os::GetOwnModulePath(buf, sizeof buf));
    // /proc/self/exe is a link, so it is resolved to the real path before the comparison.
    EXPECT_EQ(std::filesystem::path(buf), std::filesystem::canonical("/proc/self/exe"));
    char tiny[4];
    EXPECT_FALSE(os::GetOwnModulePath(tiny, sizeof tiny));
}

TEST(OsLayer, ExchangeFileIsPrivateAndNeverFollowsALink) {
    TempFolder folder;
    // With the mask cleared, the 0600 found below comes from the mode the function asks for, not
    // from the caller's umask. The old mask returns before the assertion, which could leave the
    // test early.
    const mode_t oldMask = umask(0);
    std::FILE* f = os::CreateExchangeFile(folder.File("fp0").c_str());
    umask(oldMask);
    ASSERT_NE(f, nullptr);
    // Gives the file some content, so that the second creation has something to empty.
    std::fputs("12345", f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(stat(folder.File("fp0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is emptied.
    f = os::CreateExchangeFile(folder.File("fp0").c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(ReadBytes(folder.File("fp0")).empty());

    // A link planted at the name, even a dangling one, is refused and its target left alone.
    const std::string target = folder.Write("victim", {'v'});
    ASSERT_EQ(symlink(target.c_str(), folder.File("fp1").c_str()), 0);
    // Creating through this link would bring "nowhere" into being, which is checked further down.
    ASSERT_EQ(symlink(folder.File("nowhere").c_str(), folder.File("fp2").c_str()), 0);
    EXPECT_EQ(os::CreateExchangeFile(folder.File("fp1").c_str()), nullptr);
    EXPECT_EQ(os::CreateExchangeFile(folder.File("fp2").c_str()), nullptr);
    EXPECT_EQ(ReadBytes(target), (std::vector<unsigned char>{'v'}));
    EXPECT_FALSE(std::filesystem::exists(folder.File("nowhere")));
    EXPECT_EQ(os::CreateExchangeFile(""), nullptr);
    EXPECT_EQ(os::CreateExchangeFile(nullptr), nullptr);
}

// The lock of an exchange number: one holder at a time (a second open in this process counts as
// another holder), the file's content is never touched, and links or folders are refused.
TEST(OsLayer, FileLockHasOneHolderAndLeavesItsFileAlone) {
    TempFolder folder;
    const std::string path = folder.Write("fp0.lock", {'k', 'e', 'e', 'p'});
    os::FileLock first = os::kNoFileLock;
    ASSERT_EQ(os::TryLockFile(path.c_str(), &first), os::LockResult::kHeld);
    os::FileLock second = os::kNoFileLock;
    EXPECT_EQ(os::TryLockFile(path.c_str(), &second), os::LockResult::kBusy);
    // A busy result must leave the caller's handle at the no-lock value, so there is nothing to
    // release by mistake.
    EXPECT_EQ(second, os::kNoFileLock);
    os::ReleaseFileLock(first);
    // Taking the lock again proves that the release really freed it.
    ASSERT_EQ(os::TryLockFile(path.c_str(), &second), os::LockResult::kHeld);
    os::ReleaseFileLock(second);
    EXPECT_EQ(ReadBytes(path), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));

    const mode_t oldMask = umask(0);
    os::FileLock fresh = os::kNoFileLock;
    // The lock file does not exist yet, so this call also has to create it, again with mode 0600
    // under a cleared umask.
    EXPECT_EQ(os::TryLockFile(folder.File("fp1.lock").c_str(), &fresh), os::LockResult::kHeld);
    umask(oldMask);
    os::ReleaseFileLock(fresh);
    struct stat st;
    ASSERT_EQ(stat(folder.File("fp1.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string target = folder.Write("victim", {'v'});
    ASSERT_EQ(symlink(target.c_str(), folder.File("fp2.lock").c_str()), 0);
    std::filesystem::create_directory(folder.File("fp3.lock"));
    // A link, a folder and an empty path report kFailed, not kBusy, so a caller can tell an
    // unusable name from a lock someone else holds.
    for (const std::string& refused : {folder.File("fp2.lock"), folder.File("fp3.lock"), std::string()}) {
        os::FileLock lock = os::kNoFileLock;
        EXPECT_EQ(os::TryLockFile(refused.c_str(), &lock), os::LockResult::kFailed) << refused;
        EXPECT_EQ(lock, os::kNoFileLock);
    }
    // Releasing the no-lock value has to be harmless.
    os::ReleaseFileLock(os::kNoFileLock);
}

TEST(OsLayer, ProgramGetsItsArgumentVerbatimWithoutAShell) {
    TempFolder folder;
    // The program exits with 7 on each run, yet every run must still count as a success.
    lumoreco::testkit::ScopedScript script("untouched exit=7", folder.File("runs.log"));
    const std::vector<std::string> arguments = {
        "plain", "with space", "\"double\" quoted", "'single'", "back\\slash\\", "$(touch pwned) `x` ; | &",
        "",
    };
    for (const std::string& argument : arguments) {
        // A non-zero exit code is not looked at.
        EXPECT_TRUE(os::RunProgramAndWait(kEngine.c_str(), argument.c_str())) << argument;
    }
    const auto runs = lumoreco::testkit::ReadRuns(folder.File("runs.log"));
    // Equal counts are required before the loop uses one index for both lists.
    ASSERT_EQ(runs.size(), arguments.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        // Exactly two entries are expected, so a space must not split an argument and the empty
        // one must not vanish.
        EXPECT_EQ(runs[i], (std::vector<std::string>{kEngine, arguments[i]}));
    }
    // A shell would have run the touch command inside one of the arguments and left this file in
    // the current folder.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// A descriptor the host holds without close-on-exec (a socket, a pipe, an open file) is not
// handed to the program; standard input, output and error are.
TEST(OsLayer, ProgramInheritsNoDescriptorButTheStandardOnes) {
    TempFolder folder;
    const std::string held = folder.Write("held-by-the-host", {'x'});
    // Opened without O_CLOEXEC, so by default it would stay open in a program started with exec.
    const int fd = open(held.c_str(), O_RDONLY);
    // A number of 2 or less would be a standard descriptor, which the program is meant to receive.
    ASSERT_GT(fd, STDERR_FILENO);
    lumoreco::testkit::ScopedScript script("fds untouched", folder.File("runs.log"));
    // The result is kept so that the descriptor is closed before an assertion can end the test.
    const bool ran = os::RunProgramAndWait(kEngine.c_str(), "x");
    close(fd);
    ASSERT_TRUE(ran);
    // One logged run shows that the program started; otherwise a count of zero below would prove
    // nothing.
    ASSERT_EQ(lumoreco::testkit::ReadRuns(folder.File("runs.log")).size(), 1u);
    const std::vector<std::string> handed = lumoreco::testkit::ReadDescriptorTargets(folder.File("runs.log"));
    EXPECT_EQ(std::count(handed.begin(), handed.end(), held), 0) << "the program was handed " << held;
}

TEST(OsLayer, ProgramThatCannotStartIsAFailure) {
    TempFolder folder;
    // Has the engine's file name but cannot be run, so the name alone must not count as a start.
    const std::string notExecutable = folder.Write("recoEngine.exe", {'#', '!', '/', 'b', 'a', 'd'});
    EXPECT_FALSE(os::RunProgramAndWait(folder.File("missing").c_str(), "x"));
    EXPECT_FALSE(os::RunProgramAndWait(notExecutable.c_str(), "x"));
    EXPECT_FALSE(os::RunProgramAndWait(folder.Path().c_str(), "x"));
    EXPECT_FALSE(os::RunProgramAndWait(nullptr, "x"));
    EXPECT_FALSE(os::RunProgramAndWait(kEngine.c_str(), nullptr));
}

// A host that ignores SIGCHLD has its children reaped by the kernel; the wait still ends when the
// program has ended and that counts as a finished run.
TEST(OsLayer, ProgramRunsUnderAHostThatIgnoresChildSignals) {
    TempFolder folder;
    lumoreco::testkit::ScopedScript script("untouched", folder.File("runs.log"));
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGCHLD ignored, waitpid blocks until the child has ended and then fails with ECHILD,
    // because no exit status is kept. RunProgramAndWait has to take that as a finished run.
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    const bool ran = os::RunProgramAndWait(kEngine.c_str(), "x");
    // Signal handling belongs to the whole process, so it is restored before the checks.
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_TRUE(ran);
    EXPECT_EQ(lumoreco::testkit::ReadRuns(folder.File("runs.log")).size(), 1u);
}

TEST(OsLayer, FileSizeOfFilesAndOfThingsThatAreNotFiles) {
    TempFolder folder;
    const std::string file = folder.Write("five", {1, 2, 3, 4, 5});
    const std::string fifo = folder.File("fifo");
    // Opening a FIFO for reading blocks until a writer appears, so a size lookup that opened it
    // would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Sparse: 4 GiB and 5 bytes, of which only the low 32 bits are reported.
    const std::string huge = folder.File("huge");
    {
        std::FILE* f = std::fopen(huge.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        // The cast makes the shift 64 bits wide where off_t is; a plain int cannot be shifted by
        // 32.
        ASSERT_EQ(truncate(huge.c_str(), (off_t{1} << 32) + 5), 0);
    }
    struct Case {
        std::string path;
        bool found;
        uint32_t size;
    };
    const Case cases[] = {
        {file, true, 5},
        {huge, true, 5},
        {folder.Path(), true, 0},  // a folder is found but has no size
        {fifo, true, 0},           // looked at, never opened
        {folder.File("missing"), false, 99},
        {"", false, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // 99 is a marker: a missing path must leave it in place, while a folder or FIFO must
        // overwrite it with 0.
        uint32_t size = 99;
        EXPECT_EQ(os::GetFileSizeLow(c.path.c_str(), &size), c.found);
        EXPECT_EQ(size, c.size);
    }
    // A null path fails even when there is no place for the size.
    EXPECT_FALSE(os::GetFileSizeLow(nullptr, nullptr));
}
