// RecoSongByFp end to end: a stored fingerprint sent as it is, or a fresh one from the scripted
// engine, and what comes back to the caller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "FakeTagReader.h"
#include "RecordingLog.h"
#include "ScriptedEngine.h"
#include "ScriptedRequestMgr.h"
#include "interface/ClassContext.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace lumoreco::testkit {
namespace {

// Code 1 marks a recognised song; the last three tab-separated fields come back as title, artist
// and album.
const std::string kFoundAnswer = "1\t31\tStored\tSinger\tRecord\n";

// Each test starts with one signed file, the facts its query line must carry, and a stored
// fingerprint that differs from both the zero one and the one the engine makes.
class ByFingerprintTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        path_ = AddSignedFile("song.flac", 0xABC, 0xDEF, "T", "A", "L");
        facts_ = SignedFacts("song.flac", 0xABC, 0xDEF, "T", "A", "L");
        // The words run 0x1000, 0x1003, 0x1006 up to 0x12FD. No two are alike, so a shifted or
        // swapped word shows in a comparison.
        for (uint32_t i = 0; i < 256; ++i) stored_.push_back(0x1000 + i * 3);
        // Values an earlier call may have left; every call past the address check clears them.
        auto& m = lumoreco::ClassContext();
        m.statistics.fpTime = -99;
        m.stat2 = 5;
        m.stat3 = 6;
    }

    // The caller's song record before the call.
    static RECO_SONG_INFO Earlier() {
        // Every field differs from a default record, bFound included, so a test can tell a value
        // the call wrote from one it left alone.
        RECO_SONG_INFO info;
        info.strTitle = "old title";
        info.strArtist = "old artist";
        info.strAlbum = "old album";
        info.bFound = true;
        return info;
    }

    // The locals start at -1, so a getter that writes nothing fails the checks. A run may be too
    // short to measure, which is why 0 passes as its time; without a run the time must be exactly
    // 0.
    void ExpectStatistics123(bool engineRan) const {
        int fpTime = -1, stat2 = -1, stat3 = -1;
        VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, &stat2, &stat3, nullptr, nullptr);
        if (engineRan) {
            EXPECT_GE(fpTime, 0);  // the run's time replaced the earlier -99
        } else {
            EXPECT_EQ(fpTime, 0);
        }
        EXPECT_EQ(stat2, 0);
        EXPECT_EQ(stat3, 0);
    }

    std::string path_;
    LineFacts facts_;
    std::vector<uint32_t> stored_;
};

// The combinations of a stored fingerprint and an engine run, with a recognised song.
struct RecognisedCase {
    const char* name;
    bool withArray;
    bool runEngine;
};

// GoogleTest finds this overload by the argument's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const RecognisedCase& c, std::ostream* os) { *os << c.name; }

class ByFingerprintRecognisedTest : public ByFingerprintTest,
                                    public ::testing::WithParamInterface<RecognisedCase> {};

TEST_P(ByFingerprintRecognisedTest, SendsTheFingerprintAndHandsTheRecordsBack) {
    const RecognisedCase& c = GetParam();
    ScriptedRequestMgr::Instance().PushPlainAnswer(kFoundAnswer);
    lumoreco::testkit::ScopedScript script("", runLog_);
    std::vector<uint32_t> array = stored_;

    RECO_SONG_INFO info = Earlier();
    // Earlier() sets the flag to true; cleared here, it can only become true through the call.
    info.bFound = false;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(path_, info, c.withArray ? array.data() : nullptr, c.runEngine));

    // The engine's words win over a stored fingerprint. With neither an array nor a run, the line
    // still carries a fingerprint, made of zero words.
    const std::vector<uint32_t> sent = c.runEngine   ? lumoreco::testkit::ScriptedFingerprint(path_)
                                       : c.withArray ? stored_
                                                     : ZeroFingerprint();
    EXPECT_THAT(SentBodies(), ElementsAre(FingerprintLine("p,q,r", facts_, sent)));
    EXPECT_EQ(LoggedTexts(), Markers{"In"});
    EXPECT_EQ(info.strTitle, "Stored");
    EXPECT_EQ(info.strArtist, "Singer");
    EXPECT_EQ(info.strAlbum, "Record");
    EXPECT_TRUE(info.bFound);
    // The caller's array gets the fingerprint as it stood after the query.
    EXPECT_EQ(array, c.withArray ? sent : stored_);

    const auto runs = lumoreco::testkit::ReadRuns(runLog_);
    if (c.runEngine) {
        // This must be an ASSERT: with an empty list the next line would read runs[0] out of
        // bounds.
        ASSERT_THAT(runs, SizeIs(1));
        EXPECT_EQ(runs[0].at(1), ExchangeFolder() + "fp0");
    } else {
        EXPECT_THAT(runs, IsEmpty());
        EXPECT_FALSE(ExchangeFileExists("fp0"));
    }
    ExpectStatistics123(c.runEngine);
    // The number is used up even when no engine runs and no fp0 is written.
    EXPECT_EQ(lumoreco::ClassContext().singleFileCounter, 1);
}

INSTANTIATE_TEST_SUITE_P(Combinations, ByFingerprintRecognisedTest,
                         ::testing::Values(RecognisedCase{"NoArrayNoEngine", false, false},
                                           RecognisedCase{"StoredFingerprint", true, false},
                                           RecognisedCase{"EngineReplacesStoredFingerprint", true, true},
                                           RecognisedCase{"NoArrayWithEngine", false, true}),
                         [](const ::testing::TestParamInfo<RecognisedCase>& info) {
                             // The case name becomes the end of the test name, as in
                             // .../StoredFingerprint, so it must be unique and hold only letters,
                             // digits or underscores.
                             return std::string(info.param.name);
                         });

TEST_F(ByFingerprintTest, EngineGetsTheStoredFingerprintInTheExchangeFile) {
    // The engine is handed the record as the query would send it; left alone, the file gives the
    // stored words back.
    ScriptedRequestMgr::Instance().PushPlainAnswer(kFoundAnswer);
    lumoreco::testkit::ScopedScript script("untouched");
    std::vector<uint32_t> array = stored_;
    RECO_SONG_INFO info;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(path_, info, array.data(), true));
    EXPECT_THAT(SentBodies(), ElementsAre(FingerprintLine("p,q,r", facts_, stored_)));
    // The exchange file outlives the call, so its count and path can be read here.
    uint32_t count = 0;
    EXPECT_THAT(ExchangeFilePaths("fp0", &count), ElementsAre(path_));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(array, stored_);
}

// Outcomes in which the song is not recognised: the caller's texts and array stay, bFound is
// false; only a failed engine run makes the call fail, and then nothing of the caller's changes.
TEST_F(ByFingerprintTest, UnrecognisedOrFailed) {
    // result is what the call returns, and the checks below derive from it: a failed run means no
    // request, an untouched bFound and a time of 0.
    struct Case {
        const char* name;
        bool refuse;  // the request does not go out
        std::string answer;
        const char* engineScript;
        bool runEngine;
        bool result;
        bool sent;  // statistic 5
    };
    const Case cases[] = {
        {"unknown to the server", false, "2\n", "", false, true, true},
        {"left open", false, "5\n", "", true, true, true},
        {"code 1 without fields", false, "1\n", "", false, true, true},
        {"exchange refused", true, "", "", false, true, false},
        {"engine removed the exchange file", false, kFoundAnswer, "delete", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& server = ScriptedRequestMgr::Instance();
        // The rows share one server double, so requests and answers left by the row before have to
        // go first.
        server.Reset();
        ClearLog();
        // The second row sends a request; without this line its true could reach a later row that
        // sends none.
        lumoreco::ClassContext().statistics.requestSent = false;
        if (c.refuse) {
            server.PushRefused();
        } else {
            server.PushPlainAnswer(c.answer);
        }
        lumoreco::testkit::ScopedScript script(c.engineScript);
        std::vector<uint32_t> array = stored_;
        RECO_SONG_INFO info = Earlier();

        EXPECT_EQ(VQ_CRecoSong::RecoSongByFp(path_, info, array.data(), c.runEngine), c.result);

        EXPECT_EQ(info.strTitle, "old title");
        EXPECT_EQ(info.strArtist, "old artist");
        EXPECT_EQ(info.strAlbum, "old album");
        EXPECT_EQ(info.bFound, !c.result);  // false written only when the call succeeds
        // This holds for "left open" too: the engine made new words and they were sent, but the
        // array is only written for a recognised song.
        EXPECT_EQ(array, stored_);
        EXPECT_EQ(LoggedTexts(), Markers{"In"});
        EXPECT_EQ(server.Requests().size(), c.result ? 1u : 0u);
        // Starting from the opposite of the expected value makes the check fail if the getter
        // leaves it unwritten.
        bool sent = !c.sent;
        VQ_CRecoSong::GetFPTimeAndInfo(nullptr, nullptr, nullptr, nullptr, &sent);
        EXPECT_EQ(sent, c.sent);
        // For the removed exchange file the engine was asked for but failed, so the time must be
        // the 0 the call set at its start, not a measured one.
        ExpectStatistics123(c.runEngine && c.result);
    }
}

TEST_F(ByFingerprintTest, EmptyServerAddressChangesNothing) {
    VQ_CRecoSong::SetInfo("", "a", "b", "c");
    // Set after SetInfo, so that only the recognition call itself could still replace it.
    lumoreco::ClassContext().queryPrefix = "earlier";
    RECO_SONG_INFO info = Earlier();
    std::vector<uint32_t> array = stored_;
    EXPECT_FALSE(VQ_CRecoSong::RecoSongByFp(path_, info, array.data(), true));

    // The marker appears although the call fails, so it is logged before the address check.
    EXPECT_EQ(LoggedTexts(), Markers{"In"});
    EXPECT_EQ(info.strTitle, "old title");
    EXPECT_TRUE(info.bFound);
    EXPECT_EQ(array, stored_);
    const auto& m = lumoreco::ClassContext();
    EXPECT_EQ(m.statistics.fpTime, -99);
    EXPECT_EQ(m.stat2, 5);
    EXPECT_EQ(m.stat3, 6);
    EXPECT_EQ(m.queryPrefix, "earlier");
    EXPECT_EQ(m.singleFileCounter, 0);
    EXPECT_EQ(lumoreco::testkit::FakeTagCallCount(), 0);
    EXPECT_THAT(ScriptedRequestMgr::Instance().Requests(), IsEmpty());
}

// Each driver numbers its exchange files from 0 on its own; a call stopped by the address check
// takes no number.
TEST_F(ByFingerprintTest, ExchangeFileNumbersPerDriver) {
    auto& server = ScriptedRequestMgr::Instance();
    lumoreco::testkit::ScopedScript script("", runLog_);
    RECO_SONG_INFO info;
    std::vector<RECO_SONG_INFO> infos;
    const std::string open = AddSignedFile("open.mp3", 3, 4, "O", "P", "Q");

    // The first answer leaves the file open, which makes the batch run the engine and ask again;
    // the second answer settles that request.
    server.PushPlainAnswer("5\n");
    server.PushPlainAnswer("2\n");
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs({open}, infos));  // batch fp0
    server.PushPlainAnswer(kFoundAnswer);
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(path_, info, nullptr, true));  // single fp0
    VQ_CRecoSong::SetInfo("", nullptr, nullptr, nullptr);
    EXPECT_FALSE(VQ_CRecoSong::RecoSongByFp(path_, info, nullptr, true));
    VQ_CRecoSong::SetInfo("http://127.0.0.1:9/reco", "p", "q", "r");
    // This call takes number 1 without writing a file, so the run log goes from fp0 straight to
    // fp2.
    server.PushPlainAnswer("2\n");
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(path_, info, nullptr, false));  // fp1, no engine run
    server.PushPlainAnswer(kFoundAnswer);
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(path_, info, nullptr, true));  // single fp2

    const auto runs = lumoreco::testkit::ReadRuns(runLog_);
    // In order: the batch run, then the two single-file runs. The call without an address and the
    // one without the engine add no entry.
    ASSERT_THAT(runs, SizeIs(3));
    EXPECT_EQ(runs[0].at(1), ExchangeFolder() + "fp0");
    EXPECT_EQ(runs[1].at(1), ExchangeFolder() + "fp0");
    EXPECT_EQ(runs[2].at(1), ExchangeFolder() + "fp2");
}

TEST_F(ByFingerprintTest, LongPathIsCutInTheRecordButReadWholeForTags) {
    // The name is sized so that the whole path has 259 characters: with a dir_ of 40, that is 215
    // times 'n' plus ".mp3". A dir_ longer than 255 would make the unsigned subtraction wrap.
    const std::string name = std::string(259 - dir_.size() - 4, 'n') + ".mp3";
    const std::string cutPath = AddSignedFile(name, 0x11, 0x22, "unused", "unused", "unused");
    const std::string fullPath = cutPath + "/behind";
    // Only the tags know the full path; no file exists there. Had the driver looked up the cut
    // path instead, "unused" would appear in the line.
    lumoreco::testkit::SetFakeTags(fullPath, "Full", "Path", "Tags", 1, 33);
    ScriptedRequestMgr::Instance().PushPlainAnswer("2\n");
    RECO_SONG_INFO info;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(fullPath, info, nullptr, false));
    // Name, size and signature come from the file at the cut path, the texts and the duration of
    // 33 from the full one. The bit rate is 1 for both, so the signature is still read at byte
    // 4480.
    LineFacts f = SignedFacts(name, 0x11, 0x22, "Full", "Path", "Tags");
    f.valueA = 33;
    EXPECT_THAT(SentBodies(), ElementsAre(FingerprintLine("p,q,r", f, ZeroFingerprint())));
}

}  // namespace
}  // namespace lumoreco::testkit
