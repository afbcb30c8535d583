#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "RunFolder.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

namespace fs = std::filesystem;

// A run folder lives as long as its run; the folder of a run that was killed goes with the next
// run, while the folder of a run that is still going stays.
TEST(RunFolder, OwnFolderForTheRunAndKilledRunsLeaveNothingBehind) {
    testkit::TempFolder base;
    testkit::ScopedVariable tmpdir("TMPDIR", base.Path());

    // A run killed with its folder in place: the child makes one and dies without cleaning up.
    int made[2];
    ASSERT_EQ(pipe(made), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto* leaked = new RunFolder();  // never destroyed
        (void)!write(made[1], leaked->path().c_str(), leaked->path().size());
        _exit(0);
    }
    close(made[1]);
    char buf[4096] = {};
    ASSERT_GT(read(made[0], buf, sizeof buf - 1), 0);
    close(made[0]);
    waitpid(pid, nullptr, 0);
    const std::string killed = buf;
    ASSERT_TRUE(fs::is_directory(killed));
    ASSERT_TRUE(testkit::WriteFile(killed + "/l0.mp3", "link"));

    // Look-alikes that are not ours to remove: a file, and a folder without a lock yet.
    ASSERT_TRUE(testkit::WriteFile(base.File("lumoreco-run-file"), "x"));
    fs::create_directory(base.File("lumoreco-run-starting"));

    std::string inside;
    {
        RunFolder live;
        inside = live.path();
        ASSERT_FALSE(inside.empty());
        EXPECT_EQ(inside.rfind(base.Path() + "/lumoreco-run-", 0), 0u) << inside;
        EXPECT_FALSE(fs::exists(killed)) << "the killed run's folder was removed";
        EXPECT_TRUE(fs::exists(base.File("lumoreco-run-file")));
        EXPECT_TRUE(fs::exists(base.File("lumoreco-run-starting")));

        // Another run that starts now leaves the live folder alone.
        EXPECT_EQ(RunFolder::RemoveStale(base.Path()), 0);
        EXPECT_TRUE(fs::is_directory(inside));
        EXPECT_EQ(std::string(std::getenv("TMPDIR")), base.Path()) << "TMPDIR is not changed";
    }
    EXPECT_FALSE(fs::exists(inside));
}

}  // namespace
}  // namespace lumoreco::cli
