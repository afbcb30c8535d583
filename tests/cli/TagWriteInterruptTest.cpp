// A tag write killed at any moment leaves the old file or the new one, whole. A child process
// writes a tag large enough to move the audio behind it, and is killed at points spread over the
// whole write; each time the file must be byte for byte the old one or the one an uninterrupted
// write makes. LUMORECO_TAG_KILL_MB and LUMORECO_TAG_KILL_POINTS make a longer run (for example
// 400 and 50); the default run takes a 20 MB file and 12 points.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CliTestSupport.h"
#include "TagWriter.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    const int n = value != nullptr ? std::atoi(value) : 0;
    return n > 0 ? n : fallback;
}

// Runs WriteTags in a child; kills it after `delay` unless it ends first. The child's exit status.
int WriteInChild(const std::string& file, const WantedTags& wanted, std::chrono::microseconds delay,
                 bool kill) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<TagChange> changes;
        std::string error;
        ::_exit(WriteTags(file, wanted, false, nullptr, changes, error) ? 0 : 1);
    }
    if (kill) {
        std::this_thread::sleep_for(delay);
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

TEST(TagWriteInterrupted, EveryKillLeavesTheOldFileOrTheNewOneWhole) {
    ASSERT_TRUE(testkit::HaveFfmpeg()) << testkit::MissingProgram("ffmpeg", "ffmpeg");
    const int megabytes = FromEnvironment("LUMORECO_TAG_KILL_MB", 20);
    const int points = FromEnvironment("LUMORECO_TAG_KILL_POINTS", 12);
    testkit::TempFolder dir;
    // 20 s at 256 kbit/s is 640 kB; the large file repeats it without encoding again.
    const std::string piece = dir.File("piece.mp3");
    testkit::ChildResult made = testkit::MakeTone(piece, 440, 20, {{"title", "Old Title"}}, {"-b:a", "256k"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string original = dir.File("original.mp3");
    const int loops = std::max(1, megabytes * 1024 / 640);
    made = testkit::RunChild({"ffmpeg", "-nostdin", "-v", "error", "-stream_loop", std::to_string(loops - 1),
                              "-i", piece, "-c", "copy", "-metadata", "title=Old Title", original});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string oldBytes = testkit::ReadFile(original);

    // A title far larger than the tag's padding: the audio has to move.
    const WantedTags wanted{std::string(3000, 'T'), "New Artist", "New Album"};
    fs::create_directories(dir.File("reference"));
    const std::string reference = dir.File("reference/song.mp3");
    fs::copy_file(original, reference);
    const auto start = Clock::now();
    ASSERT_EQ(WriteInChild(reference, wanted, {}, false), 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    const std::string newBytes = testkit::ReadFile(reference);
    ASSERT_NE(newBytes, oldBytes);

    fs::create_directories(dir.File("victim"));
    const std::string victim = dir.File("victim/song.mp3");
    int old = 0, fresh = 0;
    for (int k = 1; k <= points; ++k) {
        fs::remove_all(dir.File("victim"));
        fs::create_directories(dir.File("victim"));
        fs::copy_file(original, victim);
        WriteInChild(victim, wanted, whole * k / (points + 1), true);
        const std::string now = testkit::ReadFile(victim);
        const bool whole_old = now == oldBytes;
        const bool whole_new = now == newBytes;
        EXPECT_TRUE(whole_old || whole_new) << "kill " << k << " of " << points << " left " << now.size()
                                            << " bytes that are neither the old file nor the new one";
        old += whole_old ? 1 : 0;
        fresh += whole_new ? 1 : 0;
        // What a kill may leave is the hidden copy, never a second audio file for a later walk.
        for (const auto& entry : fs::directory_iterator(dir.File("victim"))) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "song.mp3" || name.rfind(".song.mp3.lumoreco-", 0) == 0) << name;
        }
    }
    std::cout << "[          ] " << megabytes << " MB, " << points << " kills in " << whole.count() / 1000
              << " ms of writing: " << old << " old, " << fresh << " new\n";
}

}  // namespace
}  // namespace lumoreco::cli
