// The lumoreco program against a real lumoreco-server on loopback, with the real library, engine
// and companions: a catalogue of two generated songs, and queries made of an exact copy, a copy
// re-encoded in another codec, and a song the catalogue does not hold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "CliTestSupport.h"
#include "FileFacts.h"
#include "FingerprintStore.h"

namespace lumoreco::cli {
namespace {

using test::ProcessResult;
using test::RunProcess;
using test::ScratchDir;
namespace fs = std::filesystem;

const std::string kBin = LUMORECO_BIN_DIR;

void Generate(const std::string& wav, int seed) {
    ProcessResult r = RunProcess(
        {kBin + "/lumoreco-musicgen", "--seed", std::to_string(seed), "--seconds", "45", "--out", wav});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void Encode(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProcess(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// A server of its own for every test: the server learns signatures, so tests must not share one.
class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    bool Start(const std::string& db, const std::string& dir) {
        const std::string portFile = dir + "/port";
        const std::string log = dir + "/server.log";
        pid_ = ::fork();
        if (pid_ == 0) {
            // Stops with the test program, even when that one dies.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::freopen(log.c_str(), "w", stderr);
            std::string exe = kBin + "/lumoreco-server";
            ::execl(exe.c_str(), exe.c_str(), "serve", "--db", db.c_str(), "--listen", "127.0.0.1:0",
                    "--port-file", portFile.c_str(), "--threads", "2", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) return false;
        // The port file appears once the server listens; a server that exits gives up the wait.
        for (;;) {
            std::string port = test::ReadFile(portFile);
            if (!port.empty() && port.back() == '\n') port.pop_back();
            if (!port.empty() && port.find_first_not_of("0123456789") == std::string::npos) {
                address_ = "http://127.0.0.1:" + port + "/";
                return true;
            }
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Server() { Stop(); }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

class CliEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new ScratchDir;
        const ScratchDir& d = *suite_;
        fs::create_directories(d / "catalogue");
        for (int seed : {1, 2, 3}) Generate(d / ("song" + std::to_string(seed) + ".wav"), 700 + seed);
        Encode({"-i", d / "song1.wav", "-metadata", "title=First Song", "-metadata", "artist=Generated Band",
                "-metadata", "album=Seeds", "-b:a", "192k", d / "catalogue/first.mp3"});
        Encode({"-i", d / "song2.wav", "-metadata", "title=Second Song", "-metadata", "artist=Generated Band",
                "-metadata", "album=Seeds", "-b:a", "192k", d / "catalogue/second.mp3"});
        ProcessResult added =
            RunProcess({kBin + "/lumoreco-server", "add", "--db", d / "catalogue.db", d / "catalogue"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(HasFatalFailure());
        const ScratchDir& d = *suite_;
        fs::copy_file(d / "catalogue.db", dir_ / "catalogue.db");
        ASSERT_TRUE(server_.Start(dir_ / "catalogue.db", dir_.path())) << test::ReadFile(dir_ / "server.log");
        fs::create_directories(dir_ / "music");
        exact_ = dir_ / "music/exact.mp3";
        reencoded_ = dir_ / "music/reencoded.ogg";
        unknown_ = dir_ / "music/unknown.mp3";
        fs::copy_file(d / "catalogue/first.mp3", exact_);
        Encode({"-i", d / "catalogue/second.mp3", "-c:a", "libvorbis", "-q:a", "3", "-metadata",
                "title=Wrong Title", reencoded_});
        Encode({"-i", d / "song3.wav", "-b:a", "128k", unknown_});
    }

    ProcessResult Lumoreco(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), kBin + "/lumoreco");
        args.insert(args.begin() + 2, {"--server", server_.address(), "--store", dir_ / "store.sqlite"});
        return RunProcess(args, env);
    }

    // The table cuts long paths at the front; the file names of a test are distinct.
    static std::string Row(const std::string& table, const std::string& path) {
        const std::string name = fs::path(path).filename().string() + " ";
        for (const std::string& line : test::SplitLines(table)) {
            if (line.find(name) != std::string::npos) return line;
        }
        return "(no row for " + path + ")";
    }

    static ScratchDir* suite_;
    ScratchDir dir_;
    Server server_;
    std::string exact_, reencoded_, unknown_;
};

ScratchDir* CliEndToEnd::suite_ = nullptr;

TEST_F(CliEndToEnd, TableSettlesEachSetAndTheSecondRunBySignature) {
    ProcessResult first = Lumoreco({"identify", dir_ / "music"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(Row(first.out, exact_).find("First Song"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, exact_).find("signature"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, reencoded_).find("Second Song"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, reencoded_).find("fingerprint"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, unknown_).find("not found"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("3 files: 1 by signature, 1 by fingerprint, 1 not found"), std::string::npos);
    EXPECT_EQ(first.err.find("\r"), std::string::npos) << "no progress bar when stderr is not a terminal";

    ProcessResult second = Lumoreco({"identify", dir_ / "music"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(Row(second.out, reencoded_).find("signature"), std::string::npos) << second.out;
    EXPECT_NE(Row(second.out, unknown_).find("not found"), std::string::npos) << second.out;
}

TEST_F(CliEndToEnd, AFileDeeperThanTheLibrarysPathLimitIsRecognised) {
    std::string deep = dir_ / "deep";
    while (deep.size() <= 300) deep += "/a-folder-with-a-long-name";
    fs::create_directories(deep);
    const std::string copy = deep + "/deep-copy.mp3";
    fs::copy_file(exact_, copy);
    ProcessResult r = Lumoreco({"identify", "--json", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"("title":"First Song")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("path":")" + copy + "\""), std::string::npos) << r.out;
}

TEST_F(CliEndToEnd, JsonCarriesTheResultRecords) {
    ProcessResult r = Lumoreco({"identify", "--json", "--with-fingerprint", "--batch", "2", dir_ / "music"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = test::SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Sorted: exact.mp3, reencoded.ogg, unknown.mp3.
    EXPECT_NE(lines[0].find(R"("title":"First Song","artist":"Generated Band","album":"Seeds","found":true,)"
                            R"("settled":"signature","outcome":1,)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("fingerprint":null)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("settled":"fingerprint","outcome":2,)"), std::string::npos) << lines[1];
    size_t fp = lines[1].find(R"("fingerprint":[)");
    ASSERT_NE(fp, std::string::npos);
    std::string words = lines[1].substr(fp, lines[1].find(']', fp) - fp);
    EXPECT_EQ(std::count(words.begin(), words.end(), ','), 255);
    EXPECT_EQ(lines[1].find(R"("answer_id":0)"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("found":false,"settled":"not found")"), std::string::npos) << lines[2];
}

TEST_F(CliEndToEnd, RecheckUsesTheStoreAndFingerprintsAChangedFileAgain) {
    ASSERT_EQ(Lumoreco({"identify", dir_ / "music"}).exitCode, 0);

    // The engine time reads 0 after a call that did not run the engine.
    ProcessResult stored = Lumoreco({"recheck", "--verbose", reencoded_});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_NE(Row(stored.out, reencoded_).find("stored fingerprint"), std::string::npos) << stored.out;
    EXPECT_NE(stored.err.find(reencoded_ + ": engine 0 ms"), std::string::npos) << stored.err;

    std::string error;
    FileFacts before;
    ASSERT_TRUE(ReadFileFacts(reencoded_, before));
    // Same audio, new tags: size and time change, so the stored fingerprint is no longer trusted.
    const std::string retagged = dir_ / "retagged.ogg";
    Encode({"-i", reencoded_, "-c", "copy", "-metadata", "comment=changed", retagged});
    fs::rename(retagged, reencoded_);

    ProcessResult fresh = Lumoreco({"recheck", "--verbose", reencoded_});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_NE(Row(fresh.out, reencoded_).find("Second Song"), std::string::npos) << fresh.out;
    EXPECT_NE(Row(fresh.out, reencoded_).find("fingerprint"), std::string::npos);
    EXPECT_EQ(Row(fresh.out, reencoded_).find("stored"), std::string::npos) << fresh.out;
    EXPECT_EQ(fresh.err.find(reencoded_ + ": engine 0 ms"), std::string::npos) << fresh.err;

    auto store = FingerprintStore::Open(dir_ / "store.sqlite", error);
    ASSERT_TRUE(store) << error;
    FileFacts now;
    ASSERT_TRUE(ReadFileFacts(reencoded_, now));
    auto entry = store->Find(now.absolutePath);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(EntryMatches(*entry, now));
    EXPECT_NE(entry->facts.mtimeNs, before.mtimeNs);

    // A file never stored is fingerprinted as well.
    ProcessResult exact = Lumoreco({"recheck", exact_});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_NE(Row(exact.out, exact_).find("First Song"), std::string::npos) << exact.out;
}

std::string TitleOf(const std::string& path) {
    TagLib::FileRef f(path.c_str(), false);
    return f.isNull() || !f.tag() ? std::string() : f.tag()->title().to8Bit(true);
}

TEST_F(CliEndToEnd, WriteTagsChangesTagsNotAudio) {
    const std::string bytes = test::ReadFile(reencoded_);
    ProcessResult dry = Lumoreco({"identify", "--write-tags", "--dry-run", dir_ / "music"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find(reencoded_ + ": title \"Wrong Title\" -> \"Second Song\""), std::string::npos)
        << dry.out;
    EXPECT_EQ(test::ReadFile(reencoded_), bytes);

    const std::string audio = test::AudioPacketsMd5(reencoded_);
    const std::string unknownBytes = test::ReadFile(unknown_);
    ProcessResult real = Lumoreco({"identify", "--write-tags", dir_ / "music"});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_NE(real.out.find("Tag changes:\n"), std::string::npos);
    EXPECT_NE(real.out.find(reencoded_ + ": title \"Wrong Title\" -> \"Second Song\""), std::string::npos)
        << real.out;
    EXPECT_EQ(TitleOf(reencoded_), "Second Song");
    EXPECT_EQ(test::AudioPacketsMd5(reencoded_), audio);
    EXPECT_EQ(test::ReadFile(unknown_), unknownBytes) << "a file not recognised is not touched";

    // The store follows our own write, so a recheck still needs no engine run.
    ProcessResult recheck = Lumoreco({"recheck", "--verbose", reencoded_});
    EXPECT_NE(Row(recheck.out, reencoded_).find("stored fingerprint"), std::string::npos) << recheck.out;
}

TEST_F(CliEndToEnd, ErrorsHaveOneLineAndTheirExitCode) {
    {
        // The address of a server that stopped: nothing listens there any more.
        ScratchDir other;
        fs::copy_file(suite_->path() + "/catalogue.db", other / "catalogue.db");
        Server gone;
        ASSERT_TRUE(gone.Start(other / "catalogue.db", other.path()));
        const std::string deadAddress = gone.address();
        gone.Stop();
        ProcessResult down = RunProcess(
            {kBin + "/lumoreco", "identify", "--server", deadAddress, "--store", dir_ / "s2.sqlite", exact_});
        EXPECT_EQ(down.exitCode, 5) << down.err;
        EXPECT_NE(down.err.find("could not be reached"), std::string::npos) << down.err;
        EXPECT_NE(Row(down.out, exact_).find("failed"), std::string::npos) << down.out;
    }

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"identify", "--store", dir_ / "s.sqlite", exact_}, 4, "no server address"},
        {{"identify", "--server", server_.address(), "--store", dir_ / "s.sqlite", dir_ / "no-such.mp3"},
         3,
         "no such file or folder"},
        {{"identify", "--bogus", exact_}, 2, "unknown option"},
        {{"recheck"}, 2, "no PATH"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), kBin + "/lumoreco");
        ProcessResult r = RunProcess(argv, {"LUMORECO_SERVER"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace lumoreco::cli
