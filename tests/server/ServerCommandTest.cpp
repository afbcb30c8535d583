// The lumoreco-server program as an operator meets it: help texts, exit codes, messages for a
// wrong catalogue file, and a clean stop on SIGTERM and SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the server the
// environment of the test.
extern char** environ;

namespace lumoreco::server {
namespace {

using test::TempDir;

const std::string kServer = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";

// exitCode stays -1 when the server did not start or was ended by a signal, so a crash can't pass
// for one of the exit codes the tests expect.
struct ProgramRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A file that is missing or can't be opened reads as empty text. The waiting loops below rely on
// this, as they read files the server may not have made yet.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the server with stdout and stderr into files of dir.
pid_t Start(const TempDir& dir, std::vector<std::string> args) {
    // By convention argv[0] is the program itself; the arguments of the caller follow it.
    args.insert(args.begin(), kServer);
    // The pointers lead into the strings of args, so args must not change between here and
    // posix_spawn. The null pointer marks the end of the list.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC empties the files at each start, so two runs in one folder don't mix their output,
    // but the output of a run must be read before the next Start in that folder.
    posix_spawn_file_actions_addopen(&actions, 1, dir.File("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, and pid has no defined value
    // after a failure, hence the reset to -1 that Finish and the callers test for.
    if (posix_spawn(&pid, kServer.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits without a time limit for the process to end and only then reads its output, so the texts
// are complete. It also reaps the process, so it can be called once for each Start.
ProgramRun Finish(const TempDir& dir, pid_t pid) {
    ProgramRun run;
    int status = 0;
    // The check of pid comes first because waitpid(-1) would wait for any child of the test
    // program.
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(dir.File("out.txt"));
    run.err = ReadFile(dir.File("err.txt"));
    return run;
}

ProgramRun RunServer(const TempDir& dir, std::vector<std::string> args) {
    return Finish(dir, Start(dir, std::move(args)));
}

TEST(ServerCommand, EveryCommandHasHelpAndWrongUseExitsWithTwo) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* text;
    } cases[] = {
        {{"--help"}, 0, "commands:"},
        {{"add", "--help"}, 0, "usage: lumoreco-server add"},
        {{"serve", "--help"}, 0, "usage: lumoreco-server serve"},
        {{}, 2, "usage:"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"add", "--db"}, 2, "needs a value"},
        {{"add", "--db", dir.File("x.db")}, 2, "at least one PATH"},
        {{"serve", "--db", dir.File("x.db"), "--listen", "nowhere"}, 2, "HOST:PORT"},
        {{"serve", "--db", dir.File("x.db"), "--max-ber", "0.9"}, 2, "--max-ber"},
        {{"serve", "--bogus"}, 2, "unknown option --bogus"},
    };
    // Help and error messages are searched in both streams together, so the table checks the text
    // and the exit code but not which stream carries the message.
    for (const auto& c : cases) {
        const ProgramRun run = RunServer(dir, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    }
}

// A catalogue that can't be used exits with 1, apart from the 2 that wrong arguments give. The two
// cases are a path with no file and a file of another kind.
TEST(ServerCommand, SaysWhatIsWrongWithTheCatalogueFile) {
    TempDir dir;
    std::ofstream(dir.File("notes.txt")) << "a text file, certainly not a database of songs, long enough\n";
    const ProgramRun missing = RunServer(dir, {"serve", "--db", dir.File("none.db")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    const ProgramRun foreign = RunServer(dir, {"serve", "--db", dir.File("notes.txt")});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_NE(foreign.err.find("not an SQLite database"), std::string::npos) << foreign.err;
}

// One file exists but holds no audio, the other was never created. Both must be named, which shows
// that the first failure doesn't end the run, and exit code 3 tells a run with skipped files from
// a full success.
TEST(ServerCommand, AddReportsUnreadableFilesByNameAndGoesOn) {
    TempDir dir;
    std::ofstream(dir.File("broken.mp3")) << "not audio";
    const ProgramRun run =
        RunServer(dir, {"add", "--db", dir.File("c.db"), dir.File("broken.mp3"), dir.File("gone.ogg")});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("skipped " + dir.File("broken.mp3")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("skipped " + dir.File("gone.ogg")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("added 0, updated 0, skipped 2"), std::string::npos) << run.err;
}

// Counts the places where what begins, overlapping ones included: "aa" occurs twice in "aaa". An
// empty what must not be passed, as it matches at every position.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// "add" killed without warning part way: every song it reported is in the catalogue with its
// fingerprint, the file is sound, and the next "add" completes the rest.
TEST(ServerCommand, AnAddKilledPartWayLosesNoSongItReported) {
    TempDir dir;
    const std::string music = dir.File("music");
    std::filesystem::create_directories(music);
    constexpr int kSongs = 8;
    for (int k = 0; k < kSongs; ++k) {
        const std::string wav = music + "/song" + std::to_string(k) + ".wav";
        // Seeds 1 to 8 give each file its own music. The files are generated before the add
        // starts, so its run time is spent on adding alone.
        const std::string command = std::string(LUMORECO_BIN_DIR) + "/lumoreco-musicgen --seed " +
                                    std::to_string(k + 1) + " --seconds 12 --out " + wav + " >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    const std::string db = dir.File("c.db");
    const pid_t pid = Start(dir, {"add", "--db", db, music});
    ASSERT_GT(pid, 0);
    // Waits until two songs are reported, reading the log every 2 ms for at most 3000 rounds,
    // about six seconds of sleep. Killing earlier could leave nothing to check.
    for (int k = 0; k < 3000 && Count(ReadFile(dir.File("err.txt")), "] added ") < 2; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIGKILL can't be caught, so the program gets no chance to tidy up. If it has already ended,
    // its pid stays reserved until Finish reaps it, so the signal can't hit another process.
    kill(pid, SIGKILL);
    const ProgramRun killed = Finish(dir, pid);
    // Counted again after the end, because more songs may have been reported between the last poll
    // and the kill.
    const size_t reported = Count(killed.err, "] added ");
    ASSERT_GE(reported, 2u) << killed.err;

    {
        auto store = OpenCatalogue(db, OpenMode::MustExist);
        // At least, not exactly: the kill can fall between storing a song and reporting it.
        EXPECT_GE(store->SongCount(), reported);
        size_t withFingerprint = 0;
        // Each callback adds 1 for a non-empty word list and 0 for an empty one, so the sum equals
        // the song count only if every song has its words.
        store->ForEachFingerprint(
            [&](uint32_t, std::vector<uint32_t> words) { withFingerprint += !words.empty(); });
        EXPECT_EQ(withFingerprint, store->SongCount()) << "no song without its fingerprint";
    }
    // The same folder is added again over the partial catalogue. A total of exactly 8 shows that
    // the missing songs came in and the stored ones were not doubled.
    const ProgramRun rest = RunServer(dir, {"add", "--db", db, music});
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_NE(rest.err.find("the catalogue holds " + std::to_string(kSongs) + " songs"), std::string::npos)
        << rest.err;
}

// The catalogue that "add" made is served, and either signal stops the server with exit 0.
TEST(ServerCommand, StopsCleanlyOnEitherSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        std::ofstream(dir.File("x.mp3")) << "x";
        // The file is not audio, so this run is there only to create the catalogue: serve refuses
        // a path where none exists.
        RunServer(dir, {"add", "--db", dir.File("c.db"), dir.File("x.mp3")});
        // Port 0 lets the system choose a free port, and the port file is how the test learns
        // which one.
        const pid_t pid = Start(dir, {"serve", "--db", dir.File("c.db"), "--listen", "127.0.0.1:0",
                                      "--port-file", dir.File("port")});
        ASSERT_GT(pid, 0);
        // Wait for the port file: the server is listening then.
        for (int k = 0; k < 500 && ReadFile(dir.File("port")).empty(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The leading 0 keeps std::stoi from throwing on an empty file: no port gives "0" and
        // fails the check, while "043210" still reads as decimal 43210. The check is not fatal, so
        // the server is signalled and reaped either way.
        EXPECT_GT(std::stoi("0" + ReadFile(dir.File("port"))), 0);
        kill(pid, signal);
        const ProgramRun run = Finish(dir, pid);
        // A server that left the signal to its default action would be killed by it and show -1
        // here.
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("stopped"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace lumoreco::server
