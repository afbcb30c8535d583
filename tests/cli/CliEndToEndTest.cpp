// The lumoreco program against a real lumoreco-server on loopback, with the real library, engine
// and companions: a catalogue of two generated songs, and queries made of an exact copy, a copy
// re-encoded in another codec, and a song the catalogue does not hold.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "CliTestSupport.h"
#include "FileFacts.h"
#include "FingerprintStore.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/Lines.h"
#include "testkit/LoopbackServers.h"
#include "testkit/ServerProcess.h"
#include "testkit/TempFolder.h"
#include "testkit/WireText.h"

namespace lumoreco::cli {
namespace {

using testkit::ChildOptions;
using testkit::ChildResult;
using testkit::RunChild;
using testkit::TempFolder;
namespace fs = std::filesystem;

const std::string kBin = LUMORECO_BIN_DIR;

void Generate(const std::string& wav, int seed) {
    const ChildResult r = testkit::MakeMusic(wav, seed, 45);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

void Encode(const std::string& source, const std::string& out, const std::vector<std::string>& codec,
            const testkit::AudioTags& tags = {}) {
    const ChildResult r = testkit::Encode(source, out, codec, tags);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

class CliEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new TempFolder;
        const TempFolder& d = *suite_;
        fs::create_directories(d.File("catalogue"));
        for (int seed : {1, 2, 3}) Generate(d.File("song" + std::to_string(seed) + ".wav"), 700 + seed);
        Encode(d.File("song1.wav"), d.File("catalogue/first.mp3"), {"-b:a", "192k"},
               {{"title", "First Song"}, {"artist", "Generated Band"}, {"album", "Seeds"}});
        Encode(d.File("song2.wav"), d.File("catalogue/second.mp3"), {"-b:a", "192k"},
               {{"title", "Second Song"}, {"artist", "Generated Band"}, {"album", "Seeds"}});
        ChildResult added =
            RunChild({kBin + "/lumoreco-server", "add", "--db", d.File("catalogue.db"), d.File("catalogue")});
        ASSERT_EQ(added.exitCode, 0) << added.err;
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(HasFatalFailure());
        const TempFolder& d = *suite_;
        fs::copy_file(d.File("catalogue.db"), dir_.File("catalogue.db"));
        server_ = std::make_unique<testkit::ServerProcess>(dir_.File("catalogue.db"), dir_.Path());
        ASSERT_GT(server_->Port(), 0) << server_->Log();
        fs::create_directories(dir_.File("music"));
        exact_ = dir_.File("music/exact.mp3");
        reencoded_ = dir_.File("music/reencoded.ogg");
        unknown_ = dir_.File("music/unknown.mp3");
        fs::copy_file(d.File("catalogue/first.mp3"), exact_);
        Encode(d.File("catalogue/second.mp3"), reencoded_, {"-c:a", "libvorbis", "-q:a", "3"},
               {{"title", "Wrong Title"}});
        Encode(d.File("song3.wav"), unknown_, {"-b:a", "128k"});
    }

    ChildResult Lumoreco(std::vector<std::string> args, std::vector<std::string> env = {}) {
        args.insert(args.begin(), kBin + "/lumoreco");
        args.insert(args.begin() + 2, {"--server", server_->Address(), "--store", dir_.File("store.sqlite")});
        ChildOptions options;
        options.env = std::move(env);
        return RunChild(args, options);
    }

    // The table cuts long paths at the front; the file names of a test are distinct.
    static std::string Row(const std::string& table, const std::string& path) {
        const std::string name = fs::path(path).filename().string() + " ";
        for (const std::string& line : testkit::SplitLines(table)) {
            if (line.find(name) != std::string::npos) return line;
        }
        return "(no row for " + path + ")";
    }

    static TempFolder* suite_;
    TempFolder dir_;
    std::unique_ptr<testkit::ServerProcess> server_;
    std::string exact_, reencoded_, unknown_;
};

TempFolder* CliEndToEnd::suite_ = nullptr;

TEST_F(CliEndToEnd, TableSettlesEachSetAndTheSecondRunBySignature) {
    ChildResult first = Lumoreco({"identify", dir_.File("music")});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(Row(first.out, exact_).find("First Song"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, exact_).find("signature"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, reencoded_).find("Second Song"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, reencoded_).find("fingerprint"), std::string::npos) << first.out;
    EXPECT_NE(Row(first.out, unknown_).find("not found"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("3 files: 1 by signature, 1 by fingerprint, 1 not found"), std::string::npos);
    EXPECT_EQ(first.err.find("\r"), std::string::npos) << "no progress bar when stderr is not a terminal";

    ChildResult second = Lumoreco({"identify", dir_.File("music")});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(Row(second.out, reencoded_).find("signature"), std::string::npos) << second.out;
    EXPECT_NE(Row(second.out, unknown_).find("not found"), std::string::npos) << second.out;
}

TEST_F(CliEndToEnd, AFileDeeperThanTheLibrarysPathLimitIsRecognised) {
    std::string deep = dir_.File("deep");
    while (deep.size() <= 300) deep += "/a-folder-with-a-long-name";
    fs::create_directories(deep);
    const std::string copy = deep + "/deep-copy.mp3";
    fs::copy_file(exact_, copy);
    ChildResult r = Lumoreco({"identify", "--json", copy});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(R"("title":"First Song")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("path":")" + copy + "\""), std::string::npos) << r.out;
}

TEST_F(CliEndToEnd, JsonCarriesTheResultRecords) {
    ChildResult r =
        Lumoreco({"identify", "--json", "--with-fingerprint", "--batch", "2", dir_.File("music")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = testkit::SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Sorted: exact.mp3, reencoded.ogg, unknown.mp3.
    EXPECT_NE(lines[0].find(R"("title":"First Song","artist":"Generated Band","album":"Seeds","found":true,)"
                            R"("settled":"signature","outcome":1,)"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(R"("fingerprint":null)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("settled":"fingerprint","outcome":2,)"), std::string::npos) << lines[1];
    // The server's evidence for the match.
    EXPECT_NE(lines[1].find(R"(,"score":0.)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(R"("settled_by":"fingerprint)"), std::string::npos) << lines[1];
    size_t fp = lines[1].find(R"("fingerprint":[)");
    ASSERT_NE(fp, std::string::npos);
    std::string words = lines[1].substr(fp, lines[1].find(']', fp) - fp);
    EXPECT_EQ(std::count(words.begin(), words.end(), ','), 255);
    EXPECT_EQ(lines[1].find(R"("answer_id":0)"), std::string::npos);
    EXPECT_NE(lines[2].find(R"("found":false,"settled":"not found")"), std::string::npos) << lines[2];
}

// The words of `lumoreco fingerprint` are those the engine sent for the file: identify reports
// the engine's words for a file it settled by fingerprint.
TEST_F(CliEndToEnd, FingerprintCommandGivesTheEnginesWordsWithoutAServer) {
    ChildResult identified = Lumoreco({"identify", "--json", "--with-fingerprint", reencoded_});
    ASSERT_EQ(identified.exitCode, 0) << identified.err;
    const size_t at = identified.out.find(R"("fingerprint":[)");
    ASSERT_NE(at, std::string::npos) << identified.out;
    std::string engineWords = identified.out.substr(at + 15, identified.out.find(']', at) - at - 15);
    // The record form pads a short read with zero words; the command prints only the real ones.
    while (engineWords.size() > 2 && engineWords.compare(engineWords.size() - 2, 2, ",0") == 0)
        engineWords.resize(engineWords.size() - 2);

    ChildOptions noServer;
    noServer.env = {"LUMORECO_SERVER"};
    ChildResult json = RunChild({kBin + "/lumoreco", "fingerprint", "-json", "-raw", reencoded_}, noServer);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find(R"("fingerprint":[)" + engineWords + "]}"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.rfind(R"({"duration":45.)", 0), 0u) << json.out;

    // Plain text: one block per file, FILE= first when there are several; a file that cannot be
    // decoded is an error line and exit 1, the others still printed.
    const std::string noise = dir_.File("noise.mp3");
    ASSERT_TRUE(testkit::WriteFile(noise, std::string(20000, '\x55')));
    ChildResult text = RunChild({kBin + "/lumoreco", "fingerprint", "-raw", reencoded_, noise}, noServer);
    EXPECT_EQ(text.exitCode, 1) << text.err;
    EXPECT_NE(text.out.find("FILE=" + reencoded_ + "\nDURATION=45\nFINGERPRINT=" + engineWords + "\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.err.find("cannot fingerprint " + noise), std::string::npos) << text.err;
    ChildResult compressed = RunChild({kBin + "/lumoreco", "fingerprint", "-plain", reencoded_}, noServer);
    EXPECT_EQ(compressed.exitCode, 0);
    EXPECT_EQ(compressed.out.rfind("AQAB", 0), 0u) << compressed.out;
    EXPECT_EQ(RunChild({kBin + "/lumoreco", "fingerprint", dir_.File("gone.mp3")}, noServer).exitCode, 3);
}

TEST_F(CliEndToEnd, RecheckUsesTheStoreAndFingerprintsAChangedFileAgain) {
    ASSERT_EQ(Lumoreco({"identify", dir_.File("music")}).exitCode, 0);

    // The engine time reads 0 after a call that did not run the engine.
    ChildResult stored = Lumoreco({"recheck", "--verbose", reencoded_});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_NE(Row(stored.out, reencoded_).find("stored fingerprint"), std::string::npos) << stored.out;
    EXPECT_NE(stored.err.find("stored batch 1/1: engine 0 ms"), std::string::npos) << stored.err;

    std::string error;
    FileFacts before;
    ASSERT_TRUE(ReadFileFacts(reencoded_, before));
    // Same audio, new tags: size and time change, so the stored fingerprint is no longer trusted.
    const std::string retagged = dir_.File("retagged.ogg");
    Encode(reencoded_, retagged, {"-c", "copy"}, {{"comment", "changed"}});
    fs::rename(retagged, reencoded_);

    ChildResult fresh = Lumoreco({"recheck", "--verbose", reencoded_});
    ASSERT_EQ(fresh.exitCode, 0) << fresh.err;
    EXPECT_NE(Row(fresh.out, reencoded_).find("Second Song"), std::string::npos) << fresh.out;
    EXPECT_NE(Row(fresh.out, reencoded_).find("fingerprint"), std::string::npos);
    EXPECT_EQ(Row(fresh.out, reencoded_).find("stored"), std::string::npos) << fresh.out;
    EXPECT_EQ(fresh.err.find(reencoded_ + ": engine 0 ms"), std::string::npos) << fresh.err;

    auto store = FingerprintStore::Open(dir_.File("store.sqlite"), error);
    ASSERT_TRUE(store) << error;
    FileFacts now;
    ASSERT_TRUE(ReadFileFacts(reencoded_, now));
    auto entry = store->Find(now.absolutePath);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(EntryMatches(*entry, now));
    EXPECT_NE(entry->facts.mtimeNs, before.mtimeNs);

    // A file never stored is fingerprinted as well.
    ChildResult exact = Lumoreco({"recheck", exact_});
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    EXPECT_NE(Row(exact.out, exact_).find("First Song"), std::string::npos) << exact.out;
}

std::string TitleOf(const std::string& path) {
    TagLib::FileRef f(path.c_str(), false);
    return f.isNull() || !f.tag() ? std::string() : f.tag()->title().to8Bit(true);
}

TEST_F(CliEndToEnd, WriteTagsChangesTagsNotAudio) {
    const std::string bytes = testkit::ReadFile(reencoded_);
    ChildResult dry = Lumoreco({"identify", "--write-tags", "--dry-run", dir_.File("music")});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_NE(dry.out.find(reencoded_ + ": title \"Wrong Title\" -> \"Second Song\""), std::string::npos)
        << dry.out;
    EXPECT_EQ(testkit::ReadFile(reencoded_), bytes);

    const std::string audio = testkit::AudioPacketsMd5(reencoded_);
    const std::string unknownBytes = testkit::ReadFile(unknown_);
    ChildResult real = Lumoreco({"identify", "--write-tags", dir_.File("music")});
    ASSERT_EQ(real.exitCode, 0) << real.err;
    EXPECT_NE(real.out.find("Tag changes:\n"), std::string::npos);
    EXPECT_NE(real.out.find(reencoded_ + ": title \"Wrong Title\" -> \"Second Song\""), std::string::npos)
        << real.out;
    EXPECT_EQ(TitleOf(reencoded_), "Second Song");
    EXPECT_EQ(testkit::AudioPacketsMd5(reencoded_), audio);
    EXPECT_EQ(testkit::ReadFile(unknown_), unknownBytes) << "a file not recognised is not touched";

    // The store follows our own write, so a recheck still needs no engine run.
    ChildResult recheck = Lumoreco({"recheck", "--verbose", reencoded_});
    EXPECT_NE(Row(recheck.out, reencoded_).find("stored fingerprint"), std::string::npos) << recheck.out;

    // The run asked again after its write, so the server knows the new bytes by their signature.
    ChildResult again = Lumoreco({"identify", dir_.File("music")});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(Row(again.out, reencoded_).find("signature"), std::string::npos) << again.out;
}

// Bytes that no decoder takes, and an empty file, are unreadable: never asked about with a
// fingerprint of zeros, and not "not found". The other files are answered as ever.
TEST_F(CliEndToEnd, UndecodableFilesAreUnreadableNotUnknown) {
    const std::string noise = dir_.File("music/noise.mp3");
    const std::string empty = dir_.File("music/empty.ogg");
    std::string bytes;
    for (int k = 0; k < 50000; ++k) bytes += static_cast<char>((k * 7919) % 251);
    ASSERT_TRUE(testkit::WriteFile(noise, bytes));
    ASSERT_TRUE(testkit::WriteFile(empty, ""));
    ChildResult table = Lumoreco({"identify", dir_.File("music")});
    EXPECT_EQ(table.exitCode, 1) << table.err;
    EXPECT_NE(Row(table.out, noise).find("unreadable"), std::string::npos) << table.out;
    EXPECT_NE(Row(table.out, empty).find("unreadable"), std::string::npos) << table.out;
    EXPECT_NE(Row(table.out, unknown_).find("not found"), std::string::npos) << table.out;
    EXPECT_NE(table.err.find("2 unreadable"), std::string::npos) << table.err;
    ChildResult json = Lumoreco({"identify", "--json", noise});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_NE(json.out.find(R"("found":false,"settled":"unreadable")"), std::string::npos) << json.out;
}

// A server that takes fewer lines than asked for: the refused batch is asked about again in
// halves and every file is answered; the refusal is named as what it was.
TEST_F(CliEndToEnd, ABatchTheServerRefusesAsTooLargeIsAskedInHalves) {
    TempFolder other;
    fs::copy_file(suite_->Path() + "/catalogue.db", other.File("catalogue.db"));
    testkit::ServerOptions small;
    small.extraArgs = {"--max-lines", "2"};
    testkit::ServerProcess strict(other.File("catalogue.db"), other.Path(), small);
    ASSERT_GT(strict.Port(), 0) << strict.Log();
    // HOST:PORT, as people type it.
    ChildResult r =
        RunChild({kBin + "/lumoreco", "identify", "--server", "127.0.0.1:" + std::to_string(strict.Port()),
                  "--store", dir_.File("s3.sqlite"), "--batch", "3", dir_.File("music")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("refused a batch of 3 files as too large (HTTP 413)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("3 files: 1 by signature, 1 by fingerprint, 1 not found"), std::string::npos)
        << r.err;
}

TEST_F(CliEndToEnd, ErrorsHaveOneLineAndTheirExitCode) {
    {
        // The address of a server that stopped: nothing listens there any more.
        TempFolder other;
        fs::copy_file(suite_->Path() + "/catalogue.db", other.File("catalogue.db"));
        testkit::ServerProcess gone(other.File("catalogue.db"), other.Path());
        ASSERT_GT(gone.Port(), 0) << gone.Log();
        const std::string deadAddress = gone.Address();
        gone.Stop();
        ChildResult down = RunChild({kBin + "/lumoreco", "identify", "--server", deadAddress, "--store",
                                     dir_.File("s2.sqlite"), exact_});
        EXPECT_EQ(down.exitCode, 5) << down.err;
        EXPECT_NE(down.err.find("could not be reached"), std::string::npos) << down.err;
        EXPECT_NE(Row(down.out, exact_).find("failed"), std::string::npos) << down.out;
    }

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"identify", "--store", dir_.File("s.sqlite"), exact_}, 4, "no server address"},
        {{"identify", "--server", server_->Address(), "--store", dir_.File("s.sqlite"),
          dir_.File("no-such.mp3")},
         3,
         "no such file or folder"},
        {{"identify", "--bogus", exact_}, 2, "unknown option"},
        {{"recheck"}, 2, "no PATH"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), kBin + "/lumoreco");
        ChildOptions noServerVariable;
        noServerVariable.env = {"LUMORECO_SERVER"};
        ChildResult r = RunChild(argv, noServerVariable);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A server that takes the request and answers nothing has recognised nothing: the file is
// reported failed, and the run exits 1 (an empty page) or 5 (an error status: the request was
// refused), never 0.
TEST(CliAgainstABrokenServer, AnAnswerThatIsMissingFailsTheFile) {
    TempFolder dir;
    // Audio the engine can fingerprint, so that recheck's request does go out: a file it cannot
    // decode is never asked about.
    const std::string file = dir.File("song.mp3");
    const ChildResult made = testkit::MakeTone(file, 440, 40, {}, {"-c:a", "libmp3lame", "-b:a", "128k"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const struct {
        const char* what;
        int status;
        const char* body;
        int exitCode;
    } cases[] = {
        {"an empty page", 200, "", 1},
        {"an error status", 503, "busy", 5},
    };
    for (const auto& c : cases) {
        testkit::LoopbackServer server([&](httplib::Server& s) {
            s.Post(".*", [&](const httplib::Request&, httplib::Response& res) {
                res.status = c.status;
                res.set_content(c.body, "text/plain");
            });
        });
        for (const char* command : {"identify", "recheck"}) {
            ChildResult r = RunChild({kBin + "/lumoreco", command, "--server", server.Url("/"), "--store",
                                      dir.File("store.sqlite"), "--json", file});
            EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ", " << command << ": " << r.err;
            EXPECT_NE(r.out.find(R"("settled":"failed")"), std::string::npos) << c.what << ": " << r.out;
        }
    }
}

// A file the engine cannot decode is a failure, never "not found": no fingerprint of zeros goes out
// for it, so nothing can answer it as an unknown song.
TEST(CliAgainstABrokenServer, AFileTheEngineCannotDecodeFailsAndIsNotAskedAbout) {
    TempFolder dir;
    const std::string file = dir.File("noise.mp3");
    ASSERT_TRUE(testkit::WriteFile(file, std::string(5000, 'x')));
    int fingerprintLines = 0;
    testkit::LoopbackServer server([&](httplib::Server& s) {
        s.Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
            const std::string text = testkit::DecodeWireText(req.body);
            // Every signature line is asked again with the fingerprint; every fingerprint line is
            // an unknown song.
            std::string answer;
            for (const std::string& line : testkit::QueryLinesOf(text)) {
                if (line[0] == '1') ++fingerprintLines;
                answer += line[0] == '0' ? "0\n" : "2\n";
            }
            res.set_content(testkit::EncodeWireText(answer), "text/plain");
        });
    });
    for (const char* command : {"identify", "recheck"}) {
        ChildResult r = RunChild({kBin + "/lumoreco", command, "--server", server.Url("/"), "--store",
                                  dir.File("store.sqlite"), "--json", file});
        EXPECT_EQ(r.exitCode, 1) << command << ": " << r.err;
        EXPECT_NE(r.out.find(R"("settled":"unreadable")"), std::string::npos) << command << ": " << r.out;
    }
    EXPECT_EQ(fingerprintLines, 0);
}

}  // namespace
}  // namespace lumoreco::cli
