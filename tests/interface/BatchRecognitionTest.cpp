// RecoSongs and RecoSongs2 end to end: fake tags, real files for the signatures, the scripted
// request manager as the server and the scripted engine beside the test program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AllocationFault.h"
#include "DriverFixture.h"
#include "FakeTagReader.h"
#include "RecordingLog.h"
#include "ScriptedEngine.h"
#include "ScriptedRequestMgr.h"
#include "interface/ClassContext.h"
#include "os/Os.h"
#include "testkit/Environment.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::SizeIs;

namespace lumoreco::testkit {
namespace {

// The log texts of one call, in order, for each road through it. "OUT==1" follows the signature
// exchange and ends the run only if no file is left open; otherwise "2.2" comes next. "OUT==2"
// closes a completed fingerprint query and "OUT==3" a failed one. Without a signature body both
// "2.1" and "OUT==1" are missing.
const Markers kSettledBySignature = {"In", "1", "2.1", "OUT==1"};
const Markers kBothQueries = {"In", "1", "2.1", "OUT==1", "2.2", "3", "OUT==2"};
const Markers kFingerprintFailed = {"In", "1", "2.1", "OUT==1", "2.2", "OUT==3"};
const Markers kNoSignatureBodyBothQueries = {"In", "1", "2.2", "3", "OUT==2"};
const Markers kNoSignatureBodyFingerprintFailed = {"In", "1", "2.2", "OUT==3"};

// The answer of the signature query for the three files of the batch below: the first is
// recognised, the second unknown to the server, the third left open.
const std::string kSignatureAnswer = "1\t42\tSong\tBand\tDisc\n2\n5\n";
// One line is enough, because after kSignatureAnswer the third file alone is still open. The
// fields are separated by tabs: status 1 for recognised, then the answer's id, title, artist and
// album.
const std::string kThirdFoundAnswer = "1\t77\tThird\tTrio\tLast\n";

// Three files whose paths_ and facts_ run in parallel: index k is the same file in both. The facts
// repeat the values the files were made with, so a change to one list must be made in the other
// too, or the expected query lines no longer match.
class BatchTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        paths_ = {AddSignedFile("a.mp3", 0x1A2B, 0xFF, "TitleA", "ArtistA", "AlbumA"),
                  AddSignedFile("b.mp3", 0x0, 0x12345678, "TitleB", "ArtistB", "AlbumB"),
                  AddSignedFile("c.mp3", 0xCAFE, 0xBEEF, "TitleC", "ArtistC", "AlbumC")};
        facts_ = {SignedFacts("a.mp3", 0x1A2B, 0xFF, "TitleA", "ArtistA", "AlbumA"),
                  SignedFacts("b.mp3", 0x0, 0x12345678, "TitleB", "ArtistB", "AlbumB"),
                  SignedFacts("c.mp3", 0xCAFE, 0xBEEF, "TitleC", "ArtistC", "AlbumC")};
    }

    // The signature query for the whole batch as one body: the files' lines in the order of
    // paths_, with nothing added between them.
    std::string AllSignatureLines() const {
        return SignatureLine("p,q,r", facts_[0]) + SignatureLine("p,q,r", facts_[1]) +
               SignatureLine("p,q,r", facts_[2]);
    }

    std::vector<std::string> paths_;
    std::vector<LineFacts> facts_;
};

// The road of one batch through both queries: what goes on the wire, to the engine and back to
// the caller.
TEST_F(BatchTest, SignatureHitNotFoundAndFingerprintHit) {
    auto& server = ScriptedRequestMgr::Instance();
    // Answers are handed out in the order they are pushed, so the first goes to the signature
    // query and the second to the fingerprint query.
    server.PushPlainAnswer(kSignatureAnswer);
    server.PushPlainAnswer(kThirdFoundAnswer);
    lumoreco::ClassContext().statistics.fpTime = -5;  // an earlier run's time, to be replaced
    lumoreco::testkit::ScopedScript script("", runLog_);

    std::vector<RECO_SONG_INFO> infos(7);  // whatever the caller had goes
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths_, infos, &results));

    EXPECT_EQ(LoggedTexts(), kBothQueries);
    for (const LogCall& call : LoggedCalls()) {
        EXPECT_EQ(call.file, "logreco.txt");
        EXPECT_EQ(call.level, 1);
        EXPECT_EQ(call.tag, "In RecoSongs");
    }

    // One exchange per stage; the fingerprint query carries the open file alone, with the
    // fingerprint the engine computed from its path.
    const auto engineFingerprint = lumoreco::testkit::ScriptedFingerprint(paths_[2]);
    EXPECT_THAT(SentBodies(),
                ElementsAre(AllSignatureLines(), FingerprintLine("p,q,r", facts_[2], engineFingerprint)));
    for (const auto& request : server.Requests()) EXPECT_EQ(request.url, "http://127.0.0.1:9/reco");
    EXPECT_TRUE(server.AllClosedOnce());

    // The engine ran once, over exchange file fp0 of the temporary folder holding the open record.
    const auto runs = lumoreco::testkit::ReadRuns(runLog_);
    ASSERT_THAT(runs, SizeIs(1));
    ASSERT_THAT(runs[0], SizeIs(2));
    EXPECT_THAT(runs[0][0], EndsWith(lumoreco::os::kPathSeparator + std::string("recoEngine.exe")));
    // The number in the file name is batchFileCounter as it stood before the query; the counter is
    // 1 afterwards.
    EXPECT_EQ(runs[0][1], ExchangeFolder() + "fp0");
    uint32_t recordCount = 0;
    const auto exchanged = ExchangeFileRecords("fp0", &recordCount);
    EXPECT_EQ(recordCount, 1u);
    ASSERT_THAT(exchanged, SizeIs(1));
    // The engine gets the whole record as the driver made it.
    EXPECT_STREQ(exchanged[0].szPath, paths_[2].c_str());
    EXPECT_STREQ(exchanged[0].tagTexts.szTitle, "TitleC");
    EXPECT_STREQ(exchanged[0].tagTexts.szAlbum, "AlbumC");
    // This test does not set 200 and 1; they come with the files the fixture makes.
    // LongPathIsCutInTheRecordButReadWholeForTags uses another value to tell its tags apart.
    EXPECT_EQ(exchanged[0].nTagValueA, 200);
    EXPECT_EQ(exchanged[0].nTagValueB, 1);
    EXPECT_EQ(exchanged[0].dwSig1, 0xCAFEu);
    EXPECT_EQ(exchanged[0].dwSig2, 0xBEEFu);
    EXPECT_EQ(lumoreco::ClassContext().batchFileCounter, 1);

    ASSERT_THAT(infos, SizeIs(3));
    EXPECT_EQ(infos[0].strTitle, "Song");
    EXPECT_EQ(infos[0].strArtist, "Band");
    EXPECT_EQ(infos[0].strAlbum, "Disc");
    EXPECT_TRUE(infos[0].bFound);
    // Joining the three texts checks in one go that all of them are empty.
    EXPECT_EQ(infos[1].strTitle + infos[1].strArtist + infos[1].strAlbum, "");
    EXPECT_FALSE(infos[1].bFound);
    EXPECT_EQ(infos[2].strTitle, "Third");
    EXPECT_EQ(infos[2].strArtist, "Trio");
    EXPECT_EQ(infos[2].strAlbum, "Last");
    EXPECT_TRUE(infos[2].bFound);

    ASSERT_THAT(results, SizeIs(3));
    EXPECT_EQ(results[0].nOutcome, 1);
    EXPECT_EQ(results[0].lAnswerId, 42);
    // The signature query settled this file, so it never went to the engine and its fingerprint
    // stays zero.
    EXPECT_EQ(Words(results[0].fingerprint), ZeroFingerprint());
    // Not found by the signature query, and not part of the fingerprint query: still outcome 1.
    EXPECT_EQ(results[1].nOutcome, 1);
    EXPECT_EQ(results[1].lAnswerId, 0);
    EXPECT_EQ(Words(results[1].fingerprint), ZeroFingerprint());
    EXPECT_EQ(results[2].nOutcome, 2);
    EXPECT_EQ(results[2].lAnswerId, 77);
    EXPECT_EQ(Words(results[2].fingerprint), engineFingerprint);
    // The signature values come back for all three files, whichever query settled them.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(results[k].dwSig1, facts_[k].sig1) << k;
        EXPECT_EQ(results[k].dwSig2, facts_[k].sig2) << k;
    }

    // The starting values are ones the checks below reject, so an output that is not filled in
    // makes the test fail.
    int fpTime = -1, stat2 = -1, stat3 = -1, answerLength = -1;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, &stat2, &stat3, &answerLength, &sent);
    EXPECT_GE(fpTime, 0);  // replaced by this run's time
    EXPECT_EQ(stat2, 0);
    EXPECT_EQ(stat3, 0);
    // The length counts the answer in its encoded form, as it came over the wire, not the decoded
    // text.
    EXPECT_EQ(answerLength, EncodedLength(kThirdFoundAnswer));  // the last answer, as received
    EXPECT_TRUE(sent);
    EXPECT_EQ(lumoreco::ClassContext().queryPrefix, "p,q,r");
}

// Every row of what the caller finds on return, over the same three files: the first is
// recognised by the signature query, the second unknown to the server, the third open.
struct EndingCase {
    // Also becomes the last part of the test's name, so it must be unique and made of letters and
    // digits.
    const char* name;
    bool noSignatureBody;      // the signature query finds no memory for its body
    const char* engineScript;  // "delete": the engine run fails
    std::string fingerprintAnswer;
    // What RecoSongs2 returns. It is false where the fingerprint query could not be carried out,
    // even if the signature query had already recognised a file.
    bool result;
    Markers markers;
    // 2 is a file recognised by its fingerprint. 1 is a file recognised by its signature, or one
    // still unrecognised after the fingerprint stage has run to its end. 0 is a file left
    // unrecognised when that stage failed or was not needed. The second file shows the difference:
    // the server answers "2" for it both times, but it ends at 1 when the fingerprint query
    // completes and at 0 when the engine fails.
    std::vector<int> outcomes;
    std::vector<std::string> titles;  // empty: not recognised
    size_t requests;
};

// Without this, googletest would print the parameter as raw bytes when a row fails.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

// BatchTest is a plain fixture, so the parameter comes in through WithParamInterface as a second
// base.
class BatchEndingTest : public BatchTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(BatchEndingTest, CallerFindsOnReturn) {
    const EndingCase& c = GetParam();
    auto& server = ScriptedRequestMgr::Instance();
    if (c.noSignatureBody) {
        // The signature body takes 1024 bytes for each file, so three files ask for 3 * 1024 =
        // 3072. The fault strikes on exactly that size, so this number has to follow the library's
        // own sizing.
        lumoreco::testkit::FailNextNothrowArray(3 * 1024);
    } else {
        // Pushed only when a signature query will be sent. Otherwise the fingerprint query would
        // take this answer as its own.
        server.PushPlainAnswer(kSignatureAnswer);
    }
    // Pushed for the rows with a failing engine as well. There it stays unused, which the request
    // count below confirms.
    server.PushPlainAnswer(c.fingerprintAnswer);
    lumoreco::testkit::ScopedScript script(c.engineScript, runLog_);

    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    EXPECT_EQ(VQ_CRecoSong::RecoSongs2(paths_, infos, &results), c.result);
    // Shows that the fault struck just where it was wanted: if the library asked for another size,
    // this fails instead of the row quietly testing the ordinary road. It also clears the fault,
    // so that it cannot reach a later test.
    EXPECT_EQ(lumoreco::testkit::DisarmAllocationFault(), c.noSignatureBody);

    EXPECT_EQ(LoggedTexts(), c.markers);
    EXPECT_EQ(server.Requests().size(), c.requests);
    EXPECT_TRUE(server.AllClosedOnce());
    // The counter advances whenever a fingerprint query is prepared, whatever becomes of it.
    EXPECT_EQ(lumoreco::ClassContext().batchFileCounter, 1);
    ASSERT_THAT(infos, SizeIs(3));
    ASSERT_THAT(results, SizeIs(3));
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(results[k].nOutcome, c.outcomes[k]);
        EXPECT_EQ(infos[k].strTitle, c.titles[k]);
        EXPECT_EQ(infos[k].bFound, !c.titles[k].empty());
        // An unrecognised file must give back nothing of an answer: no texts and an id of 0.
        if (c.titles[k].empty()) {
            EXPECT_EQ(infos[k].strArtist + infos[k].strAlbum, "");
            EXPECT_EQ(results[k].lAnswerId, 0);
        }
        // A fingerprint is handed back only with outcome 2. In the row
        // FingerprintQueryCompletedUnrecognised the engine did compute one for the third file, yet
        // the caller gets zeros.
        if (c.outcomes[k] != 2) {
            EXPECT_EQ(Words(results[k].fingerprint), ZeroFingerprint());
        }
        EXPECT_EQ(results[k].dwSig1, facts_[k].sig1);
        EXPECT_EQ(results[k].dwSig2, facts_[k].sig2);
    }
}

// In EngineFailed the signature query recognises the first file and leaves the third open. The
// engine then fails, so no second request is sent, the call returns false and the outcomes are 1,
// 0, 0, while "Song" is kept. In the rows without a signature body the fingerprint answer needs
// three lines, one for each file.
INSTANTIATE_TEST_SUITE_P(
    Rows, BatchEndingTest,
    ::testing::Values(EndingCase{"FingerprintQueryCompleted",
                                 false,
                                 "",
                                 kThirdFoundAnswer,
                                 true,
                                 kBothQueries,
                                 {1, 1, 2},
                                 {"Song", "", "Third"},
                                 2},
                      EndingCase{"FingerprintQueryCompletedUnrecognised",
                                 false,
                                 "",
                                 "2\n",
                                 true,
                                 kBothQueries,
                                 {1, 1, 1},
                                 {"Song", "", ""},
                                 2},
                      EndingCase{"EngineFailed",
                                 false,
                                 "delete",
                                 kThirdFoundAnswer,
                                 false,
                                 kFingerprintFailed,
                                 {1, 0, 0},
                                 {"Song", "", ""},
                                 1},
                      // Without a signature query all three files go to the engine and the fingerprint query.
                      EndingCase{"NoSignatureBodyFingerprintCompleted",
                                 true,
                                 "",
                                 "2\n1\t88\tSecond\tDuo\tMiddle\n1\t77\tThird\tTrio\tLast\n",
                                 true,
                                 kNoSignatureBodyBothQueries,
                                 {1, 2, 2},
                                 {"", "Second", "Third"},
                                 1},
                      EndingCase{"NoSignatureBodyEngineFailed",
                                 true,
                                 "delete",
                                 "2\n2\n2\n",
                                 false,
                                 kNoSignatureBodyFingerprintFailed,
                                 {0, 0, 0},
                                 {"", "", ""},
                                 0}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

// The exchange file must list all three paths in the caller's order, because the answer's lines
// are matched to files by position. The fault disarms itself when it strikes, so nothing has to be
// cleared afterwards.
TEST_F(BatchTest, WithoutSignatureBodyEveryFileGoesToTheEngine) {
    lumoreco::testkit::FailNextNothrowArray(3 * 1024);
    ScriptedRequestMgr::Instance().PushPlainAnswer("2\n2\n2\n");
    lumoreco::testkit::ScopedScript script("", runLog_);
    std::vector<RECO_SONG_INFO> infos;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs(paths_, infos));
    uint32_t recordCount = 0;
    EXPECT_THAT(ExchangeFilePaths("fp0", &recordCount), ElementsAreArray(paths_));
    EXPECT_EQ(recordCount, 3u);
}

TEST_F(BatchTest, SignatureQuerySettlingEveryFileEndsTheRun) {
    // A missing file without tags still gets its record and its line: empty texts, zeros.
    const std::string missing = dir_ + "gone.ogg";
    lumoreco::testkit::SetFakeTagsFailing(missing);
    const std::vector<std::string> paths = {paths_[0], missing};
    // The second line says "2", not found, which settles the file just as a hit does. Only "5"
    // would leave it open and bring in the engine.
    ScriptedRequestMgr::Instance().PushPlainAnswer("1\t42\tSong\tBand\tDisc\n2\n");
    lumoreco::ClassContext().statistics.fpTime = 1234;  // an earlier engine run's time
    lumoreco::testkit::ScopedScript script("", runLog_);

    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths, infos, &results));

    EXPECT_EQ(LoggedTexts(), kSettledBySignature);
    // Apart from the name the facts keep their default values, which are the empty texts and zeros
    // expected for a file that cannot be read.
    LineFacts gone;
    gone.name = "gone.ogg";
    EXPECT_THAT(SentBodies(), ElementsAre(SignatureLine("p,q,r", facts_[0]) + SignatureLine("p,q,r", gone)));
    EXPECT_THAT(lumoreco::testkit::ReadRuns(runLog_), IsEmpty());
    EXPECT_FALSE(ExchangeFileExists("fp0"));
    EXPECT_EQ(lumoreco::ClassContext().batchFileCounter, 0);

    ASSERT_THAT(results, SizeIs(2));
    EXPECT_EQ(results[0].nOutcome, 1);
    EXPECT_EQ(results[0].lAnswerId, 42);
    EXPECT_TRUE(infos[0].bFound);
    // Not found, and no fingerprint query followed, so the outcome stays 0. In
    // SignatureHitNotFoundAndFingerprintHit the same answer ends as 1, because there the second
    // query ran.
    EXPECT_EQ(results[1].nOutcome, 0);
    EXPECT_EQ(results[1].dwSig1, 0u);
    EXPECT_EQ(results[1].dwSig2, 0u);
    EXPECT_FALSE(infos[1].bFound);

    int fpTime = 0;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, nullptr, nullptr, nullptr);
    // The engine did not run, so the time of the earlier run is still reported.
    EXPECT_EQ(fpTime, 1234);
}

// Both cases must return false before anything is touched: the caller's lists, the query prefix
// and the file counter keep what they held, no tags are read and no request goes out. The values
// "earlier", "kept" and 9 are there to be found again.
TEST_F(BatchTest, StopsBeforeAnyRecordIsMade) {
    struct Case {
        const char* name;
        const char* address;
        std::vector<std::string> paths;
    };
    // Each case breaks one condition and keeps the other valid, so neither can hide behind the
    // other.
    const Case cases[] = {{"empty server address", "", paths_}, {"empty path list", "http://h/", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearLog();
        VQ_CRecoSong::SetInfo(c.address, "x", "y", "z");
        lumoreco::ClassContext().queryPrefix = "earlier";
        std::vector<RECO_SONG_INFO> infos(1);
        infos[0].strTitle = "kept";
        std::vector<RECO_RESULT> results(1);
        results[0].nOutcome = 9;

        EXPECT_FALSE(VQ_CRecoSong::RecoSongs2(c.paths, infos, &results));
        EXPECT_FALSE(VQ_CRecoSong::RecoSongs(c.paths, infos));

        // One "In" from each of the two calls above, and no marker after it.
        EXPECT_EQ(LoggedTexts(), (Markers{"In", "In"}));
        ASSERT_THAT(infos, SizeIs(1));
        EXPECT_EQ(infos[0].strTitle, "kept");
        ASSERT_THAT(results, SizeIs(1));
        EXPECT_EQ(results[0].nOutcome, 9);
        EXPECT_EQ(lumoreco::ClassContext().queryPrefix, "earlier");
        EXPECT_EQ(lumoreco::ClassContext().batchFileCounter, 0);
        EXPECT_THAT(ScriptedRequestMgr::Instance().Requests(), IsEmpty());
    }
    // Stands outside the loop because it covers both cases together.
    EXPECT_EQ(lumoreco::testkit::FakeTagCallCount(), 0);
}

// A failed exchange in either stage: the signature stage's failure sends every file on, the
// fingerprint stage's failure leaves the open files unrecognised, and the call still succeeds.
TEST_F(BatchTest, FailedRequestInEachStage) {
    auto& server = ScriptedRequestMgr::Instance();
    {
        SCOPED_TRACE("signature exchange refused");
        // The refusal takes the place of the signature answer, so no file is settled and all three
        // go on to the engine. The next answer then needs three lines.
        server.PushRefused();
        server.PushPlainAnswer("2\n1\t88\tSecond\tDuo\tMiddle\n5\n");
        lumoreco::testkit::ScopedScript script("", runLog_);
        std::vector<RECO_SONG_INFO> infos;
        std::vector<RECO_RESULT> results;
        ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths_, infos, &results));
        // The markers are the same as for a successful run: the log does not show that the
        // exchange was refused.
        EXPECT_EQ(LoggedTexts(), kBothQueries);
        uint32_t recordCount = 0;
        EXPECT_THAT(ExchangeFilePaths("fp0", &recordCount), ElementsAreArray(paths_));
        EXPECT_THAT(lumoreco::testkit::ReadRuns(runLog_), SizeIs(1));  // one run for the whole batch
        ASSERT_THAT(server.Requests(), SizeIs(2));
        EXPECT_EQ(server.Requests()[1].decodedBody,
                  FingerprintLine("p,q,r", facts_[0], lumoreco::testkit::ScriptedFingerprint(paths_[0])) +
                      FingerprintLine("p,q,r", facts_[1], lumoreco::testkit::ScriptedFingerprint(paths_[1])) +
                      FingerprintLine("p,q,r", facts_[2], lumoreco::testkit::ScriptedFingerprint(paths_[2])));
        ASSERT_THAT(results, SizeIs(3));
        EXPECT_EQ(results[0].nOutcome, 1);
        EXPECT_EQ(results[1].nOutcome, 2);
        EXPECT_EQ(results[1].lAnswerId, 88);
        // The server answered "5", open, for this file. After the fingerprint query there is no
        // further stage, so it ends at 1 like a file that was not found.
        EXPECT_EQ(results[2].nOutcome, 1);
        EXPECT_FALSE(infos[0].bFound);
        EXPECT_EQ(infos[1].strTitle, "Second");
        EXPECT_FALSE(infos[2].bFound);
    }
    {
        SCOPED_TRACE("fingerprint exchange refused");
        // Both blocks share one test and one server, so the requests and the log of the first must
        // go before the second is counted.
        server.Reset();
        ClearLog();
        server.PushPlainAnswer(kSignatureAnswer);
        server.PushRefused();
        std::vector<RECO_SONG_INFO> infos;
        std::vector<RECO_RESULT> results;
        ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths_, infos, &results));
        EXPECT_EQ(LoggedTexts(), kBothQueries);
        // The file counter carries on from the first block, so this query uses fp1 and not fp0.
        EXPECT_TRUE(ExchangeFileExists("fp1"));
        ASSERT_THAT(results, SizeIs(3));
        EXPECT_EQ(results[0].nOutcome, 1);
        EXPECT_EQ(results[1].nOutcome, 1);
        EXPECT_EQ(results[2].nOutcome, 1);
        // The query was refused, so the file is not recognised and its fingerprint is not handed
        // back, although the log shows that the engine stage was passed.
        EXPECT_EQ(Words(results[2].fingerprint), ZeroFingerprint());
        EXPECT_TRUE(infos[0].bFound);
        EXPECT_FALSE(infos[2].bFound);
        // The failed exchange is the last one; the length still tells the one before it.
        int answerLength = 0;
        bool sent = true;
        VQ_CRecoSong::GetFPTimeAndInfo(nullptr, nullptr, nullptr, &answerLength, &sent);
        EXPECT_FALSE(sent);
        EXPECT_EQ(answerLength, EncodedLength(kSignatureAnswer));
    }
}

TEST_F(BatchTest, NoTemporaryFolderFailsTheFingerprintQueryWithoutRunningTheEngine) {
    // The temporary folder is one that cannot be made (POSIX: no private folder inside it) or
    // does not exist (Windows: no exchange file can be created in it).
    lumoreco::testkit::SetVariable(lumoreco::testkit::kTempFolderVariable, dir_ + "no/such/folder");
    ScriptedRequestMgr::Instance().PushPlainAnswer(kSignatureAnswer);
    lumoreco::testkit::ScopedScript script("", runLog_);
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    // False although the first file was recognised: the files left open could not be carried
    // through the second query.
    EXPECT_FALSE(VQ_CRecoSong::RecoSongs2(paths_, infos, &results));
    EXPECT_EQ(LoggedTexts(), kFingerprintFailed);
    EXPECT_THAT(lumoreco::testkit::ReadRuns(runLog_), IsEmpty());
    // The number is used up even though no exchange file came of it.
    EXPECT_EQ(lumoreco::ClassContext().batchFileCounter, 1);
    ASSERT_THAT(results, SizeIs(3));
    EXPECT_EQ(results[0].nOutcome, 1);
    EXPECT_TRUE(infos[0].bFound);
    EXPECT_EQ(results[2].nOutcome, 0);
}

TEST_F(BatchTest, RecoSongsIsRecoSongs2WithoutResults) {
    struct Run {
        bool result;
        std::vector<RECO_SONG_INFO> infos;
        std::vector<std::string> bodies;
        Markers markers;
    };
    // Clears the server, the log and the exchange files before each run and pushes the same two
    // answers, so the two entry points start alike and a difference can only come from the entry
    // point itself.
    auto runOnce = [&](bool viaRecoSongs) {
        ScriptedRequestMgr::Instance().Reset();
        ClearLog();
        RemoveExchangeFiles();
        ScriptedRequestMgr::Instance().PushPlainAnswer(kSignatureAnswer);
        ScriptedRequestMgr::Instance().PushPlainAnswer(kThirdFoundAnswer);
        Run run;
        run.result = viaRecoSongs ? VQ_CRecoSong::RecoSongs(paths_, run.infos)
                                  : VQ_CRecoSong::RecoSongs2(paths_, run.infos, nullptr);
        run.bodies = SentBodies();
        run.markers = LoggedTexts();
        return run;
    };
    lumoreco::testkit::ScopedScript script("");
    const Run viaRecoSongs2 = runOnce(false);
    const Run viaRecoSongs = runOnce(true);

    // Checked on its own, because two runs that failed in the same way would also compare equal.
    // The fixed markers and titles further down serve the same end.
    EXPECT_TRUE(viaRecoSongs2.result);
    EXPECT_EQ(viaRecoSongs.result, viaRecoSongs2.result);
    EXPECT_EQ(viaRecoSongs.markers, kBothQueries);
    EXPECT_EQ(viaRecoSongs.markers, viaRecoSongs2.markers);
    EXPECT_EQ(viaRecoSongs.bodies, viaRecoSongs2.bodies);
    ASSERT_THAT(viaRecoSongs.infos, SizeIs(3));
    ASSERT_THAT(viaRecoSongs2.infos, SizeIs(3));
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(viaRecoSongs.infos[k].strTitle, viaRecoSongs2.infos[k].strTitle);
        EXPECT_EQ(viaRecoSongs.infos[k].bFound, viaRecoSongs2.infos[k].bFound);
    }
    EXPECT_EQ(viaRecoSongs.infos[0].strTitle, "Song");
    EXPECT_EQ(viaRecoSongs.infos[2].strTitle, "Third");
}

TEST_F(BatchTest, ResultsAlreadyInTheListStayAndTheNewOnesFollow) {
    auto& server = ScriptedRequestMgr::Instance();
    server.PushPlainAnswer(kSignatureAnswer);
    server.PushPlainAnswer(kThirdFoundAnswer);
    lumoreco::testkit::ScopedScript script("");

    // Two records from earlier batches, one settled and one at outcome 0. The second is the trap:
    // a search of the list for files still open would pick it up.
    std::vector<RECO_RESULT> results(2);
    results[0].nOutcome = 2;
    results[0].lAnswerId = 1001;
    results[0].fingerprint[0] = 0xAAAA;
    results[1].nOutcome = 0;
    results[1].dwSig1 = 7;
    std::vector<RECO_SONG_INFO> infos;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths_, infos, &results));

    // 2 old and 3 new records make 5, so file k of this batch is found at index 2 + k. infos is
    // different: it is replaced and holds this batch alone.
    ASSERT_THAT(results, SizeIs(5));
    EXPECT_EQ(results[0].nOutcome, 2);
    EXPECT_EQ(results[0].lAnswerId, 1001);
    EXPECT_EQ(results[0].fingerprint[0], 0xAAAAu);
    // An old record at outcome 0 must not be taken for a file of this batch.
    EXPECT_EQ(results[1].nOutcome, 0);
    EXPECT_EQ(results[1].dwSig1, 7u);
    EXPECT_EQ(results[2].nOutcome, 1);
    EXPECT_EQ(results[2].lAnswerId, 42);
    EXPECT_EQ(results[3].nOutcome, 1);
    EXPECT_EQ(results[4].nOutcome, 2);
    EXPECT_EQ(results[4].lAnswerId, 77);
    EXPECT_EQ(Words(results[4].fingerprint), lumoreco::testkit::ScriptedFingerprint(paths_[2]));
    EXPECT_EQ(results[4].dwSig1, 0xCAFEu);
    ASSERT_THAT(infos, SizeIs(3));
}

TEST_F(BatchTest, EachFingerprintQueryTakesTheNextExchangeFile) {
    lumoreco::testkit::ScopedScript script("", runLog_);
    // Nothing is reset between the two calls, so the counter moves from 0 to 1 and the second
    // query gets its own file instead of writing over fp0. Each call uses up two answers, so both
    // are pushed anew.
    for (int call = 0; call < 2; ++call) {
        ScriptedRequestMgr::Instance().PushPlainAnswer(kSignatureAnswer);
        ScriptedRequestMgr::Instance().PushPlainAnswer(kThirdFoundAnswer);
        std::vector<RECO_SONG_INFO> infos;
        ASSERT_TRUE(VQ_CRecoSong::RecoSongs(paths_, infos));
    }
    const auto runs = lumoreco::testkit::ReadRuns(runLog_);
    ASSERT_THAT(runs, SizeIs(2));
    EXPECT_EQ(runs[0].at(1), ExchangeFolder() + "fp0");
    EXPECT_EQ(runs[1].at(1), ExchangeFolder() + "fp1");
}

TEST_F(BatchTest, LongPathIsCutInTheRecordButReadWholeForTags) {
    // The record keeps the first 259 characters of the path; the file lies at that cut path,
    // so its signature and size come from there, while the tags come from the full path.
    const std::string name = std::string(259 - dir_.size() - 4, 'n') + ".mp3";
    // The texts "unused" are tied to the cut path. If the tags were read from there, they would
    // turn up in the query line and the comparison would fail.
    const std::string cutPath = AddSignedFile(name, 0x11, 0x22, "unused", "unused", "unused");
    // Guards the arithmetic above: folder, filler and the 4 characters of ".mp3" must add up to
    // 259. With a folder name of 30 characters the filler is 225 long.
    ASSERT_EQ(cutPath.size(), 259u);
    const std::string fullPath = cutPath + "-and-more-behind";
    // Only tags are set for the full path; no file is made there. The 33 differs from the usual
    // 200, so the line also shows which path the numeric value came from.
    lumoreco::testkit::SetFakeTags(fullPath, "Full", "Path", "Tags", 1, 33);
    ScriptedRequestMgr::Instance().PushPlainAnswer("2\n");

    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2({fullPath}, infos, &results));
    LineFacts f = SignedFacts(name, 0x11, 0x22, "Full", "Path", "Tags");
    f.valueA = 33;
    EXPECT_THAT(SentBodies(), ElementsAre(SignatureLine("p,q,r", f)));
    ASSERT_THAT(results, SizeIs(1));
    EXPECT_EQ(results[0].dwSig1, 0x11u);
}

TEST_F(BatchTest, TagTextsAreCutToTheirFieldsWithoutSplittingCharacters) {
    // 126 ASCII characters and then "é" (two bytes) would end inside the character at 127 bytes.
    const std::string title = std::string(126, 't') + "\xC3\xA9" + "tail";
    // 200 characters are cut to 127, the room of the artist field. The album below has 255 and
    // must come through whole, so its field is larger.
    const std::string artist = std::string(200, 'a');
    const std::string album = std::string(255, 'b');
    const std::string path = AddSignedFile("x.mp3", 1, 2, title, artist, album);
    ScriptedRequestMgr::Instance().PushPlainAnswer("2\n");
    std::vector<RECO_SONG_INFO> infos;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs({path}, infos));
    // In the ANSI code page every byte is a character: the cut falls inside "é".
    const std::string cutTitle = std::string(126, 't') + (lumoreco::os::kTextsAreUtf8 ? "" : "\xC3");
    // The title has 126 + 2 + 4 = 132 bytes and room for 127. With UTF-8 texts the cut moves back
    // to 126 so that no half character is left; otherwise it stays at 127 and keeps the first of
    // the two bytes.
    const LineFacts f = SignedFacts("x.mp3", 1, 2, cutTitle, std::string(127, 'a'), album);
    EXPECT_THAT(SentBodies(), ElementsAre(SignatureLine("p,q,r", f)));
}

}  // namespace
}  // namespace lumoreco::testkit
