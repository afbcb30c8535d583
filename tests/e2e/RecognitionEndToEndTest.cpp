// The whole road of a recognition, with nothing scripted: the player's library with the real
// companions and the real engine, and lumoreco-server with a catalogue that "add" made from
// generated audio, on the loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LumoRecoSong.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Environment.h"
#include "testkit/ServerProcess.h"
#include "testkit/TempFolder.h"

namespace lumoreco::testkit {
namespace {

namespace fs = std::filesystem;

const std::string kBin = LUMORECO_BIN_DIR;

// Runs a program to its end with stdout and stderr added to logPath; its exit code.
int RunProgram(const std::vector<std::string>& argv, const std::string& logPath) {
    ChildOptions options;
    options.stdoutFile = logPath;
    options.stderrFile = logPath;
    options.append = true;
    return RunChild(argv, options).exitCode;
}

constexpr const char* kMarkerName = "a%0D%0Aevil.mp3";

std::string Title(int song) { return "Lumo Song " + std::to_string(song); }

class RecognitionEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempFolder>();
        dir_ = folder_->Path();
        // The exchange files the library leaves behind go under TMPDIR: into this test's own
        // folder, which goes with the test.
        tmpdir_ = std::make_unique<ScopedVariable>("TMPDIR", dir_);
        fs::create_directories(dir_ + "/catalogue");
        fs::create_directories(dir_ + "/player");

        // Songs 1 to 3 are in the catalogue; song 4 is not. 45 s each: the engine needs 34.3 s
        // for its 256 words and the signature's block lies 35 s in.
        for (int song = 1; song <= 4; ++song) {
            const std::string wav = dir_ + "/song" + std::to_string(song) + ".wav";
            const ChildResult made = MakeMusic(wav, 40 + song, 45);
            ASSERT_EQ(made.exitCode, 0) << made.err;
            const std::string target =
                song <= 3 ? dir_ + "/catalogue/song" + std::to_string(song) + ".mp3" : Player("unknown.mp3");
            Encode(wav, target, {"-c:a", "libmp3lame", "-b:a", "192k"}, song);
        }
        // The player's files: byte copies of catalogue files, and copies in other codecs.
        fs::copy_file(dir_ + "/catalogue/song1.mp3", Player("exact1.mp3"));
        fs::copy_file(dir_ + "/catalogue/song3.mp3", Player("exact3.mp3"));
        Encode(dir_ + "/song1.wav", Player("song1.ogg"), {"-c:a", "libvorbis", "-b:a", "96k"}, 1);
        Encode(dir_ + "/song2.wav", Player("song2.m4a"), {"-c:a", "aac", "-b:a", "128k"}, 2);
        Encode(dir_ + "/song2.wav", Player("song2-96k.mp3"), {"-c:a", "libmp3lame", "-b:a", "96k"}, 2);
        // Names and tags that hold the query's own markers, even a whole line start.
        fs::copy_file(dir_ + "/catalogue/song2.mp3", Player(kMarkerName));
        Encode(dir_ + "/song4.wav", Player("marker-tags.mp3"), {"-c:a", "libmp3lame", "-b:a", "128k"}, 4,
               {{"title", "Nice%0D%0ASong"},
                {"artist", "x%09sig=1%2C2"},
                {"album", "%0D%0A0e2e,1.0,test%09meta=T|A|B"}});

        ASSERT_EQ(RunProgram(
                      {kBin + "/lumoreco-server", "add", "--db", dir_ + "/catalogue.db", dir_ + "/catalogue"},
                      dir_ + "/add.log"),
                  0);
        server_ = new ServerProcess(dir_ + "/catalogue.db", dir_);
        ASSERT_GT(server_->Port(), 0) << server_->Log();
        VQ_CRecoSong::SetInfo(server_->Address().c_str(), "e2e", "1.0", "test");
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        tmpdir_.reset();
        folder_.reset();
    }

    static std::string Player(const std::string& name) { return dir_ + "/player/" + name; }

    static void Encode(const std::string& wav, const std::string& out, const std::vector<std::string>& codec,
                       int song, AudioTags tags = {}) {
        if (tags.empty())
            tags = {{"title", Title(song)}, {"artist", "Generated Band"}, {"album", "Seeded Signals"}};
        const ChildResult made = testkit::Encode(wav, out, codec, tags);
        ASSERT_EQ(made.exitCode, 0) << out << ": " << made.err;
    }

    static bool HasFingerprint(const RECO_RESULT& r) {
        return std::any_of(std::begin(r.fingerprint), std::end(r.fingerprint),
                           [](uint32_t w) { return w != 0; });
    }

    static std::unique_ptr<TempFolder> folder_;
    static std::unique_ptr<ScopedVariable> tmpdir_;
    static std::string dir_;
    static ServerProcess* server_;
};

std::unique_ptr<TempFolder> RecognitionEndToEnd::folder_;
std::unique_ptr<ScopedVariable> RecognitionEndToEnd::tmpdir_;
std::string RecognitionEndToEnd::dir_;
ServerProcess* RecognitionEndToEnd::server_ = nullptr;

// One story in order, as a player lives it: the first batch learns what the second one uses,
// and the stored fingerprint comes from the first batch.
TEST_F(RecognitionEndToEnd, BatchesAndAStoredFingerprint) {
    // First batch: exact copies settle in the signature query, copies in other codecs through
    // their fingerprints, the unknown song ends not found.
    const std::vector<std::string> first = {Player("exact1.mp3"), Player("song1.ogg"), Player("unknown.mp3"),
                                            Player("song2.m4a"), Player("exact3.mp3")};
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(first, infos, &results)) << server_->Log();
    ASSERT_EQ(infos.size(), first.size());
    ASSERT_EQ(results.size(), first.size());

    struct Expect {
        bool found;
        int title;
        int outcome;
    } expected[] = {{true, 1, 1}, {true, 1, 2}, {false, 0, 1}, {true, 2, 2}, {true, 3, 1}};
    for (size_t k = 0; k < first.size(); ++k) {
        SCOPED_TRACE(first[k]);
        EXPECT_EQ(infos[k].bFound, expected[k].found);
        EXPECT_EQ(results[k].nOutcome, expected[k].outcome);
        if (expected[k].found) {
            EXPECT_EQ(infos[k].strTitle, Title(expected[k].title));
            EXPECT_EQ(infos[k].strArtist, "Generated Band");
            EXPECT_EQ(infos[k].strAlbum, "Seeded Signals");
            EXPECT_GT(results[k].lAnswerId, 0);
        } else {
            EXPECT_EQ(infos[k].strTitle, "");
            EXPECT_EQ(results[k].lAnswerId, 0);
        }
        EXPECT_EQ(HasFingerprint(results[k]), expected[k].outcome == 2)
            << "only fingerprint matches carry one";
    }
    EXPECT_EQ(results[0].lAnswerId, results[1].lAnswerId) << "both copies are song 1";

    // Second batch of the re-encoded copies: the server learned their signatures from the
    // fingerprint matches, so the signature query settles them and no engine runs.
    std::vector<RECO_SONG_INFO> again;
    std::vector<RECO_RESULT> againResults;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2({Player("song1.ogg"), Player("song2.m4a")}, again, &againResults));
    ASSERT_EQ(again.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_TRUE(again[k].bFound) << k;
        EXPECT_EQ(againResults[k].nOutcome, 1) << k;
    }
    EXPECT_EQ(again[0].strTitle, Title(1));
    EXPECT_EQ(again[1].strTitle, Title(2));
    EXPECT_EQ(againResults[1].lAnswerId, results[3].lAnswerId);

    // The stored fingerprint of song 2 recognises a copy the server has never seen, without an
    // engine run: the fingerprint time stays at the 0 that the call starts with.
    unsigned int stored[256];
    std::copy(std::begin(results[3].fingerprint), std::end(results[3].fingerprint), stored);
    RECO_SONG_INFO byFp;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(Player("song2-96k.mp3"), byFp, stored, false));
    EXPECT_TRUE(byFp.bFound);
    EXPECT_EQ(byFp.strTitle, Title(2));
    int fpTime = -1;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(fpTime, 0);

    // And the server said so in its log: the first batch's fingerprint query taught two
    // signatures, the second batch was one signature query with two hits.
    const std::string log = server_->Log();
    EXPECT_NE(log.find("lines=3 hits=2 unknown=1 open=0 learned=2"), std::string::npos) << log;
    EXPECT_NE(log.find("lines=2 hits=2 unknown=0 open=0"), std::string::npos) << log;
}

// Line ends and field markers in file names and tags, in a batch with ordinary files: every file
// still gets its own answer, none its neighbour's.
TEST_F(RecognitionEndToEnd, MarkersInNamesAndTagsDoNotShiftTheAnswers) {
    const std::vector<std::string> batch = {Player("exact3.mp3"), Player(kMarkerName),
                                            Player("marker-tags.mp3"), Player("exact1.mp3"),
                                            Player("exact3.mp3")};
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(batch, infos, &results)) << server_->Log();
    ASSERT_EQ(infos.size(), batch.size());
    const int expected[] = {3, 2, 0, 1, 3};  // 0: not in the catalogue
    for (size_t k = 0; k < batch.size(); ++k) {
        SCOPED_TRACE(batch[k]);
        EXPECT_EQ(infos[k].bFound, expected[k] != 0);
        EXPECT_EQ(infos[k].strTitle, expected[k] != 0 ? Title(expected[k]) : "");
    }
    EXPECT_NE(server_->Log().find("lines=5 hits=4 "), std::string::npos) << server_->Log();
}

}  // namespace
}  // namespace lumoreco::testkit
