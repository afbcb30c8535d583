// The lumoreco-server program as an operator meets it: help texts, exit codes, messages for a
// wrong catalogue file, and a clean stop on SIGTERM and SIGINT.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/ServerProcess.h"

namespace lumoreco::server {
namespace {

using testkit::ChildOptions;
using testkit::ChildProcess;
using testkit::ChildResult;
using testkit::ReadFile;
using testkit::RunChild;
using testkit::TempFolder;
using testkit::WriteFile;

// Runs the real program as a child process and judges it by exit code, by the text it writes and
// by the catalogue it leaves behind. Commands that end by themselves go through RunServer. Those
// that must be watched or signalled go through Start, then polling of their output files, a
// signal, and Finish. The tests tell apart exit code 2 for wrong usage, 1 for a catalogue that
// cannot be served and 3 for an "add" that skipped files. Each test works in temporary folders of
// its own, so no catalogue passes from one to another.
const std::string kServer = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";

std::vector<std::string> ServerArgs(std::vector<std::string> args) {
    args.insert(args.begin(), kServer);
    return args;
}

// Runs the server to its end with its output captured.
ChildResult RunServer(std::vector<std::string> args) { return RunChild(ServerArgs(std::move(args))); }

// Starts the server in the background with stdout and stderr into files of dir, which the test
// watches while it runs.
bool Start(ChildProcess& server, const TempFolder& dir, std::vector<std::string> args) {
    // The file names are fixed and Finish reads the same ones, so a folder serves one running
    // server at a time.
    ChildOptions options;
    options.stdoutFile = dir.File("out.txt");
    options.stderrFile = dir.File("err.txt");
    return server.Start(ServerArgs(std::move(args)), options);
}

// Waits for the server to end: its exit code and what it wrote.
ChildResult Finish(ChildProcess& server, const TempFolder& dir) {
    ChildResult run;
    // Waiting comes before reading, so the files hold everything the process wrote. WEXITSTATUS
    // means something only after a normal exit: for a process ended by a signal, such as the
    // killed "add" below, exitCode keeps its initial value.
    const std::optional<int> status = server.Wait();
    if (status && WIFEXITED(*status)) run.exitCode = WEXITSTATUS(*status);
    run.out = ReadFile(dir.File("out.txt"));
    run.err = ReadFile(dir.File("err.txt"));
    return run;
}

TEST(ServerCommand, EveryCommandHasHelpAndWrongUseExitsWithTwo) {
    TempFolder dir;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        // Searched for in stdout and stderr joined, so a case does not pin which of the two
        // carries the text.
        const char* text;
    } cases[] = {
        {{"--help"}, 0, "Commands:"},
        {{"add", "--help"}, 0, "Usage: lumoreco-server add"},
        {{"serve", "--help"}, 0, "Usage: lumoreco-server serve"},
        {{}, 2, "Usage:"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"add", "--db"}, 2, "needs a value"},
        {{"add", "--db", dir.File("x.db")}, 2, "at least one PATH"},
        {{"serve", "--db", dir.File("x.db"), "--listen", "nowhere"}, 2, "HOST:PORT"},
        {{"serve", "--db", dir.File("x.db"), "--max-ber", "0.9"}, 2, "--max-ber"},
        {{"serve", "--db", dir.File("x.db"), "--confirmations", "0"}, 2, "--confirmations"},
        {{"serve", "--db", dir.File("x.db"), "--trusted-proxy", "10.0.0.0/40"}, 2, "--trusted-proxy"},
        {{"serve", "--db", dir.File("x.db"), "--trusted-proxy", "proxy.example"}, 2, "not an address"},
        {{"serve", "--db", dir.File("x.db"), "--request-timeout", "0"}, 2, "--request-timeout"},
        {{"serve", "--bogus"}, 2, "unknown option --bogus"},
        // --opt=value as --opt value.
        {{"add", "--db=" + dir.File("x.db")}, 2, "at least one PATH"},
        {{"serve", "--db=" + dir.File("x.db"), "--listen=nowhere"}, 2, "HOST:PORT"},
        {{"serve", "--db=" + dir.File("x.db"), "--full-check=maybe"}, 2, "--full-check"},
        {{"--version"}, 0, "lumoreco-server 0."},
        {{"serve", "--db", dir.File("x.db"), "--index", "i", "--index-in-memory"}, 2, "excludes"},
        {{"serve", "--db", dir.File("x.db"), "--partition-timeout", "5"}, 2, "--partitions"},
        {{"serve", "--db", dir.File("x.db"), "--config", dir.File("none.toml")}, 2, "none.toml"},
        {{"remove", "--db", dir.File("x.db")}, 2, "SONG"},
    };
    // x.db is never created, yet these cases expect 2 and not the 1 of a missing catalogue: wrong
    // arguments must be reported before the catalogue is opened. EXPECT lets the remaining cases
    // run after one fails.
    for (const auto& c : cases) {
        const ChildResult run = RunServer(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE((run.out + run.err).find(c.text), std::string::npos) << run.out << run.err;
    }
}

TEST(ServerCommand, SaysWhatIsWrongWithTheCatalogueFile) {
    TempFolder dir;
    ASSERT_TRUE(
        WriteFile(dir.File("notes.txt"), "a text file, certainly not a database of songs, long enough\n"));
    // "serve" does not create a catalogue, whereas "add" in the tests below starts from a path
    // where none exists.
    const ChildResult missing = RunServer({"serve", "--db", dir.File("none.db")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
    const ChildResult foreign = RunServer({"serve", "--db", dir.File("notes.txt")});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_NE(foreign.err.find("not an SQLite database"), std::string::npos) << foreign.err;
}

// A catalogue file that was damaged is not served: cut short (a copy that stopped), or with a
// page overwritten. A sound one is, and the log says how much was checked.
TEST(ServerCommand, RefusesADamagedCatalogue) {
    TempFolder dir;
    const auto make = [&](const std::string& name) {
        const std::string db = dir.File(name);
        // The store goes out of scope when the lambda returns, so the files are altered only after
        // their catalogue is closed.
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        for (uint32_t k = 1; k <= 40; ++k) {
            store->PutSong(
                testkit::MakeSong("/m/" + std::to_string(k), "S", k, k, testkit::WalkFingerprint(k, 900)),
                nullptr);
        }
        return db;
    };
    const std::string cut = make("cut.db");
    // An SQLite header records the number of pages. Half the file therefore holds fewer than its
    // own header claims, say 50 where it says 100.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    const std::string trashed = make("trashed.db");
    {
        // The songs table's first page, found from the schema, filled with noise.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(trashed.c_str(), &raw), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_schema WHERE name = 'signatures'", -1,
                                     &q, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        // Root page of the signatures table. SQLite numbers pages from 1, so page n starts at (n -
        // 1) * 4096 when pages are 4096 bytes: page 3 at byte 8192.
        const int64_t page = sqlite3_column_int64(q, 0);
        // The statement has to be finalized first, as sqlite3_close refuses a connection that
        // still has one. The connection is closed before the file is written behind SQLite's back.
        sqlite3_finalize(q);
        sqlite3_close(raw);
        // Opening with in and out together keeps the contents; out alone would empty the file.
        std::fstream file(trashed, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((page - 1) * 4096);
        const std::string noise(4096, '\x5A');
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    for (const auto& [db, says] : {std::pair<std::string, std::string>{cut, "cut short"},
                                   std::pair<std::string, std::string>{trashed, "is damaged"}}) {
        const ChildResult run = RunServer({"serve", "--db", db, "--listen", "127.0.0.1:0"});
        EXPECT_EQ(run.exitCode, 1) << db << ": " << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
}

TEST(ServerCommand, AddReportsUnreadableFilesByNameAndGoesOn) {
    TempFolder dir;
    ASSERT_TRUE(WriteFile(dir.File("broken.mp3"), "not audio"));
    const ChildResult run =
        RunServer({"add", "--db", dir.File("c.db"), dir.File("broken.mp3"), dir.File("gone.ogg")});
    // One path exists but is no audio, the other does not exist. Both are skipped and counted, and
    // neither keeps the run from reaching its summary.
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.err.find("skipped " + dir.File("broken.mp3")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("skipped " + dir.File("gone.ogg")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("added 0, updated 0, unchanged 0, skipped 2"), std::string::npos) << run.err;
}

// The folder's only song lies behind a link to a folder elsewhere: "add" finds it, as the
// command-line tool's walk does.
TEST(ServerCommand, AddFindsASongBehindALinkedFolder) {
    TempFolder dir;
    std::filesystem::create_directories(dir.File("elsewhere"));
    std::filesystem::create_directories(dir.File("music"));
    const ChildResult made = testkit::MakeMusic(dir.File("elsewhere/song.wav"), 5, 8);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::filesystem::create_directory_symlink(dir.File("elsewhere"), dir.File("music/linked"));

    const ChildResult run = RunServer({"add", "--db", dir.File("c.db"), dir.File("music")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The song is reported by its path through the link, not by the place the link resolves to.
    EXPECT_NE(run.err.find("added " + dir.File("music/linked/song.wav")), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the catalogue holds 1 songs"), std::string::npos) << run.err;
}

// Counts overlapping matches too, as the search resumes one character further on: "aa" occurs
// twice in "aaa". The markers used below cannot overlap themselves.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// "add" killed without warning part way: every song it reported is in the catalogue with its
// fingerprint, the file is sound, and the next "add" completes the rest.
TEST(ServerCommand, AnAddKilledPartWayLosesNoSongItReported) {
    TempFolder dir;
    const std::string music = dir.File("music");
    std::filesystem::create_directories(music);
    constexpr int kSongs = 8;
    for (int k = 0; k < kSongs; ++k) {
        const std::string wav = music + "/song" + std::to_string(k) + ".wav";
        const ChildResult made = testkit::MakeMusic(wav, k + 1, 12);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    const std::string db = dir.File("c.db");
    ChildProcess add;
    ASSERT_TRUE(Start(add, dir, {"add", "--db", db, music}));
    // Waits until two songs are reported, for at least 6 s (3000 times 2 ms) before giving up; the
    // ASSERT_GE below then fails. Should "add" finish before the kill, the checks still hold, with
    // all eight songs reported.
    for (int k = 0; k < 3000 && Count(ReadFile(dir.File("err.txt")), "] added ") < 2; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // SIGKILL cannot be caught, so the process gets no chance to flush or tidy up.
    add.Signal(SIGKILL);
    const ChildResult killed = Finish(add, dir);
    // Counted again once the process has ended, since more songs may have been reported between
    // the last poll and the kill.
    const size_t reported = Count(killed.err, "] added ");
    ASSERT_GE(reported, 2u) << killed.err;

    {
        auto store = OpenCatalogue(db, OpenMode::MustExist);
        // At least, not exactly: a song can be stored and the process killed before its line is
        // written, giving for example 3 songs for 2 reports.
        EXPECT_GE(store->SongCount(), reported);
        size_t withFingerprint = 0;
        store->ForEachFingerprint(
            [&](uint32_t, std::vector<uint32_t> words) { withFingerprint += !words.empty(); });
        EXPECT_EQ(withFingerprint, store->SongCount()) << "no song without its fingerprint";
    }
    const ChildResult rest = RunServer({"add", "--db", db, music});
    EXPECT_EQ(rest.exitCode, 0) << rest.err;
    EXPECT_NE(rest.err.find("the catalogue holds " + std::to_string(kSongs) + " songs"), std::string::npos)
        << rest.err;
    EXPECT_GE(Count(rest.err, "] unchanged "), reported) << "what the killed run added is not read again";
    // Every file is accounted for exactly once, for example 3 unchanged and 5 added. A song left
    // half stored and then repaired as "updated" would make the sum fall short.
    EXPECT_EQ(Count(rest.err, "] unchanged ") + Count(rest.err, "] added "), static_cast<size_t>(kSongs))
        << rest.err;

    // Nothing has changed since: nothing is read; --force reads every file again; a file
    // whose modification time moves is read again.
    const ChildResult again = RunServer({"add", "--db", db, music});
    EXPECT_EQ(Count(again.err, "] unchanged "), static_cast<size_t>(kSongs)) << again.err;
    const ChildResult forced = RunServer({"add", "--db", db, "--force", music});
    EXPECT_EQ(Count(forced.err, "] updated "), static_cast<size_t>(kSongs)) << forced.err;
    const std::string touched = music + "/song0.wav";
    // The contents stay the same, so only the new time can cause the one update.
    std::filesystem::last_write_time(touched,
                                     std::filesystem::last_write_time(touched) + std::chrono::seconds(5));
    const ChildResult one = RunServer({"add", "--db", db, music});
    EXPECT_EQ(Count(one.err, "] updated "), 1u) << one.err;
}

// The catalogue that "add" made is served, and either signal stops the server with exit 0.
TEST(ServerCommand, StopsCleanlyOnEitherSignal) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempFolder dir;
        ASSERT_TRUE(WriteFile(dir.File("x.mp3"), "x"));
        // The one-byte file is not audio, so "add" skips it and its exit code is not checked. The
        // run is there to create c.db, which "serve" needs, and the server then starts on a
        // catalogue without songs.
        RunServer({"add", "--db", dir.File("c.db"), dir.File("x.mp3")});
        testkit::ServerProcess server(dir.File("c.db"), dir.Path());
        ASSERT_GT(server.Port(), 0) << server.Log();
        server.Signal(signal);
        // A signal left to its default action would end the process without an exit code of 0 and
        // without the "stopped" line.
        EXPECT_EQ(server.Finish(), 0) << server.Log();
        EXPECT_NE(server.Log().find("stopped"), std::string::npos) << server.Log();
    }
}

// serve keeps its index in a file beside the catalogue: built and written at the first start,
// mapped at the next, built again once the catalogue changed.
TEST(ServerCommand, MapsTheIndexFileOfAnUnchangedCatalogue) {
    TempFolder dir;
    const std::string db = dir.File("c.db");
    const auto addSong = [&](unsigned k) {
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        store->PutSong(
            testkit::MakeSong("/m/" + std::to_string(k), "S", 0, 0, testkit::WalkFingerprint(k, 900)),
            nullptr);
    };
    const auto serveOnce = [&] {
        // A port file left by the previous run would end the wait below at once, and the signal
        // could arrive before the new server is up. Removing a file that does not exist is no
        // error here.
        std::filesystem::remove(dir.File("port"));
        ChildProcess server;
        // EXPECT, because a GoogleTest ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_TRUE(Start(server, dir,
                          {"serve", "--db", db, "--listen", "127.0.0.1:0", "--port-file", dir.File("port")}));
        // Waits for the port file to have contents, for at least 5 s (500 times 10 ms). After that
        // the server is signalled either way, and the callers' checks of its log decide.
        for (int k = 0; k < 500 && ReadFile(dir.File("port")).empty(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        server.Signal(SIGTERM);
        return Finish(server, dir).err;
    };
    addSong(1);
    addSong(2);
    EXPECT_NE(serveOnce().find("index built (no index file " + db + ".index)"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(db + ".index"));
    const std::string mapped = serveOnce();
    EXPECT_NE(mapped.find("index mapped " + db + ".index"), std::string::npos) << mapped;
    EXPECT_NE(mapped.find("serving 2 songs"), std::string::npos) << mapped;
    // The index file now describes two songs and the catalogue holds three. Mapping the old file
    // would leave the new song out, so the log must show both the rebuild and the count of 3.
    addSong(3);
    const std::string rebuilt = serveOnce();
    EXPECT_NE(rebuilt.find("index built (" + db + ".index is of another state"), std::string::npos)
        << rebuilt;
    EXPECT_NE(rebuilt.find("serving 3 songs"), std::string::npos) << rebuilt;
}

}  // namespace
}  // namespace lumoreco::server
