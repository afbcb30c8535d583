#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "service/RecognitionService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"

namespace lumoreco::server {
namespace {

using namespace testkit;

const std::string kVictim = "192.0.2.1";
const std::string kAttacker = "203.0.113.66";
const std::string kAccomplice = "2001:db8:66:1::5";
const std::string kBystander = "198.51.100.4";

// Three songs with signatures, fingerprints of 900 words each.
class RecognitionServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = OpenCatalogue(dir_.File("c.db"), OpenMode::CreateIfMissing);
        for (unsigned k = 0; k < 3; ++k) {
            const std::string name = std::string(1, static_cast<char>('A' + k));
            store_->PutSong(MakeSong("/m/" + name, name, 0x100 + k, 0x200 + k, WalkFingerprint(k, 900)),
                            &ids_[k]);
        }
    }

    std::vector<std::string> Ask(RecognitionService& service, const std::string& body,
                                 QueryStats* stats = nullptr, const std::string& client = kVictim) {
        std::string answer;
        QueryStats s;
        EXPECT_EQ(service.Answer(MakeRequestContext(client), body, answer, s), QueryStatus::Ok);
        if (stats != nullptr) *stats = s;
        std::vector<std::string> lines = SplitLines(answer);
        for (std::string& line : lines) line = FieldsTheClassReads(line);
        return lines;
    }

    // A found line up to its field 9: field 10, the match evidence, is checked on its own.
    static std::string FieldsTheClassReads(const std::string& line) {
        // The tab in front of field 10 is the line's eleventh.
        int tabs = 0;
        for (size_t k = 0; k < line.size(); ++k) {
            if (line[k] == '\t' && ++tabs == 11) return line.substr(0, k);
        }
        return line;
    }

    // Field 10 of a found line: the match evidence; empty when the line has none.
    static std::string Evidence(const std::string& line) {
        const std::string fields = FieldsTheClassReads(line);
        return fields.size() < line.size() ? line.substr(fields.size() + 1) : "";
    }

    std::string RawAnswer(RecognitionService& service, const std::string& body) {
        std::string answer;
        QueryStats s;
        EXPECT_EQ(service.Answer(MakeRequestContext(kVictim), body, answer, s), QueryStatus::Ok);
        return answer;
    }

    std::string Found(unsigned k, const char* how) {
        const std::string name(1, static_cast<char>('A' + k));
        return "1\t" + std::to_string(ids_[k]) + "\t" + name + "\tArtist of " + name +
               "\tAlbum\t2001\t7\tTest\t" + how + "\t120\t";
    }

    // The first 256 words of song k with a few bits changed, as a re-encode gives them.
    static std::vector<uint32_t> ReEncoded(unsigned k) {
        auto words = WalkFingerprint(k, 900);
        words.resize(256);
        return Disturb(words, 0x01010101u, 2);
    }

    TempFolder dir_;
    std::unique_ptr<CatalogueStore> store_;
    uint32_t ids_[3] = {};
};

TEST_F(RecognitionServiceTest, SignatureLinesAnswerInQueryOrder) {
    RecognitionService service(*store_, ServiceSettings());
    QueryStats stats;
    const auto lines = Ask(service,
                           SignatureLine(0x101, 0x201) + SignatureLine(0, 0) + "0p,q,r%09meta=garbage%0D%0A" +
                               SignatureLine(0xABC, 0xDEF) + SignatureLine(0x100, 0x200),
                           &stats);
    const std::vector<std::string> expected = {Found(1, "sig"), "0", "0", "0", Found(0, "sig")};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(stats.lines, 5u);
    EXPECT_EQ(stats.found, 2u);
    EXPECT_EQ(stats.open, 3u);
    EXPECT_EQ(stats.unreadable, 1u);
}

// A re-encoded copy has a signature the catalogue has never seen: its fingerprint finds the
// song, and from then on its signature does.
TEST_F(RecognitionServiceTest, AFingerprintMatchTeachesTheFilesSignature) {
    RecognitionService service(*store_, ServiceSettings());
    EXPECT_EQ(Ask(service, SignatureLine(0xCAFE, 0xF00D)), std::vector<std::string>{"0"});
    QueryStats stats;
    EXPECT_EQ(Ask(service, FingerprintLine(0xCAFE, 0xF00D, ReEncoded(2)), &stats),
              std::vector<std::string>{Found(2, "fp")});
    EXPECT_EQ(stats.learned, 1u);
    EXPECT_EQ(Ask(service, SignatureLine(0xCAFE, 0xF00D)), std::vector<std::string>{Found(2, "sig")});

    // Without a signature there is nothing to learn, and the match still answers.
    EXPECT_EQ(Ask(service, FingerprintLine(0, 0, ReEncoded(1)), &stats),
              std::vector<std::string>{Found(1, "fp")});
    EXPECT_EQ(stats.learned, 0u);
    EXPECT_FALSE(store_->FindBySignature(0, 0));
}

// A request answered a few lines at a time, as the HTTP side does under load, answers what it
// answers in one go, byte for byte and count for count, also where a line depends on those
// before it in another part: a match's claim settles its signature's line, a fingerprint that
// found nothing marks its file unknown for the next. Each run is a client of its own, so no run
// sees another's claims.
TEST_F(RecognitionServiceTest, AnsweredInPartsAsInOneGo) {
    RecognitionService service(*store_, ServiceSettings());
    const std::string body = SignatureLine(0xCAFE, 0xF00D) + FingerprintLine(0xCAFE, 0xF00D, ReEncoded(2)) +
                             SignatureLine(0xCAFE, 0xF00D) + SignatureLine(0x100, 0x200) +
                             FingerprintLine(0xBAD, 0x1, WalkFingerprint(77, 256)) +
                             "0p,q,r%09meta=garbage%0D%0A" + SignatureLine(0xBAD, 0x1) +
                             FingerprintLine(0xBEE, 0x2, ReEncoded(0)) + SignatureLine(0xBEE, 0x2);
    std::string whole;
    QueryStats wholeStats;
    ASSERT_EQ(service.Answer(MakeRequestContext("192.0.2.1"), body, whole, wholeStats), QueryStatus::Ok);
    // The later lines did see what the earlier ones taught and found.
    const auto lines = SplitLines(whole);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(FieldsTheClassReads(lines[2]), Found(2, "sig"));
    EXPECT_EQ(lines[6], "2");
    EXPECT_EQ(FieldsTheClassReads(lines[8]), Found(0, "sig"));

    int network = 10;
    for (const size_t part : {size_t{1}, size_t{2}, size_t{4}, size_t{32}}) {
        QueryInProgress query;
        query.context = MakeRequestContext("192.0." + std::to_string(network++) + ".1");
        service.Begin(query, body);
        size_t turns = 0;
        while (!query.status) {
            service.Continue(query, part);
            ++turns;
        }
        EXPECT_EQ(turns, (lines.size() + part - 1) / part) << part;
        ASSERT_EQ(*query.status, QueryStatus::Ok) << part;
        EXPECT_EQ(query.answer, whole) << part;
        EXPECT_EQ(query.stats.found, wholeStats.found) << part;
        EXPECT_EQ(query.stats.bySignature, wholeStats.bySignature) << part;
        EXPECT_EQ(query.stats.unknown, wholeStats.unknown) << part;
        EXPECT_EQ(query.stats.open, wholeStats.open) << part;
        EXPECT_EQ(query.stats.unreadable, wholeStats.unreadable) << part;
        EXPECT_EQ(query.stats.learned, wholeStats.learned) << part;
        ASSERT_EQ(query.stats.decisions.size(), wholeStats.decisions.size()) << part;
        for (size_t d = 0; d < wholeStats.decisions.size(); ++d)
            EXPECT_EQ(query.stats.decisions[d].line, wholeStats.decisions[d].line) << part;
    }

    // A deadline that passes between two parts leaves the request unsettled at its next
    // fingerprint line, as it would in one go.
    QueryInProgress late;
    late.context = MakeRequestContext("192.0.99.1", std::chrono::milliseconds(60000));
    service.Begin(late, body);
    service.Continue(late, 1);
    EXPECT_FALSE(late.status);
    late.context.deadline = RequestContext::Clock::now();
    service.Continue(late, 32);
    ASSERT_TRUE(late.status);
    EXPECT_EQ(*late.status, QueryStatus::Unsettled);
}

// Each found line says how it settled, and a decision of the matcher its score, in field 10.
TEST_F(RecognitionServiceTest, FoundLinesCarryTheirEvidence) {
    RecognitionService service(*store_, ServiceSettings());
    const auto lines = SplitLines(
        RawAnswer(service, FingerprintLine(0xCAFE, 0xF00D, ReEncoded(2)) + SignatureLine(0xCAFE, 0xF00D)));
    ASSERT_EQ(lines.size(), 2u);
    const std::string fp = Evidence(lines[0]);
    EXPECT_EQ(fp.rfind("settled=fingerprint-clear;score=0.", 0), 0u) << fp;
    const double score = std::stod(fp.substr(fp.find("score=") + 6));
    EXPECT_GT(score, 0.5);
    EXPECT_LE(score, 1.0);
    EXPECT_EQ(Evidence(lines[1]), "settled=signature");
}

// Every fingerprint line the matcher decides leaves its decision for the request log, with the
// line's place in the request; a line the signature settles leaves none.
TEST_F(RecognitionServiceTest, FingerprintLinesLeaveTheirDecision) {
    RecognitionService service(*store_, ServiceSettings());
    QueryStats stats;
    const auto lines = Ask(service,
                           SignatureLine(0x100, 0x200) + FingerprintLine(0x100, 0x200, ReEncoded(0)) +
                               FingerprintLine(0x51, 0x52, ReEncoded(1)) +
                               FingerprintLine(0x61, 0x62, WalkFingerprint(77, 256)),
                           &stats);
    ASSERT_EQ(lines.size(), 4u);
    ASSERT_EQ(stats.decisions.size(), 2u);
    EXPECT_EQ(stats.decisions[0].line, 2u);
    EXPECT_TRUE(stats.decisions[0].matched);
    EXPECT_EQ(stats.decisions[0].songId, ids_[1]);
    EXPECT_EQ(stats.decisions[0].reason, matching::MatchReason::Clear);
    EXPECT_GT(stats.decisions[0].score, 0.5);
    EXPECT_EQ(stats.decisions[1].line, 3u);
    EXPECT_FALSE(stats.decisions[1].matched);
    EXPECT_NE(stats.decisions[1].reason, matching::MatchReason::Clear);
}

TEST_F(RecognitionServiceTest, AFileTheFingerprintDidNotFindStaysUnknownForAWhile) {
    ServiceSettings remembering;
    remembering.unknownTtl = std::chrono::seconds(3600);
    ServiceSettings forgetting;
    forgetting.unknownTtl = std::chrono::seconds(0);
    const std::string stranger = FingerprintLine(0xBAD, 0x1, WalkFingerprint(77, 256));

    RecognitionService service(*store_, remembering);
    EXPECT_EQ(Ask(service, stranger), std::vector<std::string>{"2"});
    EXPECT_EQ(Ask(service, SignatureLine(0xBAD, 0x1)), std::vector<std::string>{"2"});

    RecognitionService forgetful(*store_, forgetting);
    EXPECT_EQ(Ask(forgetful, stranger), std::vector<std::string>{"2"});
    EXPECT_EQ(Ask(forgetful, SignatureLine(0xBAD, 0x1)), std::vector<std::string>{"0"});
}

// A fingerprint that carries nothing to match (a failed engine run sends zeros; silence and
// tones fingerprint to one word or two) is not recognised, but says nothing about the file:
// before, it made the server answer "unknown" to the file's signature for ten minutes, so the
// next run on a healthy machine did not even fingerprint it.
TEST_F(RecognitionServiceTest, AFingerprintWithoutInformationLeavesTheFileOpen) {
    ServiceSettings settings;
    settings.unknownTtl = std::chrono::seconds(3600);
    RecognitionService service(*store_, settings);
    std::vector<uint32_t> tone;
    for (size_t i = 0; i < 256; ++i) tone.push_back(i % 2 ? 0x12345678u : 0x9ABCDEF0u);
    auto heldAfterAStart = WalkFingerprint(77, 16);
    heldAfterAStart.resize(256, 627964279u);
    const struct {
        const char* name;
        std::vector<uint32_t> words;
    } cases[] = {
        {"no words", {}},
        {"all zero", std::vector<uint32_t>(256, 0)},
        {"one word held", std::vector<uint32_t>(256, 627964279u)},
        {"a tone of two words", tone},
        {"one word held after a short start", heldAfterAStart},
    };
    uint32_t sig2 = 1;
    for (const auto& c : cases) {
        ++sig2;
        EXPECT_EQ(Ask(service, FingerprintLine(0xE0, sig2, c.words)), std::vector<std::string>{"2"})
            << c.name;
        EXPECT_EQ(Ask(service, SignatureLine(0xE0, sig2)), std::vector<std::string>{"0"}) << c.name;
        EXPECT_EQ(Ask(service, FingerprintLine(0xE0, sig2, ReEncoded(1))),
                  std::vector<std::string>{Found(1, "fp")})
            << c.name << ": the healthy run finds the song";
    }
}

TEST_F(RecognitionServiceTest, UnreadableAndSurplusLines) {
    ServiceSettings settings;
    settings.maxLinesPerQuery = 3;
    RecognitionService service(*store_, settings);
    // A fingerprint line that cannot be read ends as unknown; the lines behind keep their place.
    EXPECT_EQ(Ask(service, "1p,q,r%09meta=broken%0D%0A" + SignatureLine(0x100, 0x200)),
              (std::vector<std::string>{"2", Found(0, "sig")}));
    std::string answer;
    QueryStats stats;
    const std::string four =
        SignatureLine(1, 1) + SignatureLine(2, 2) + SignatureLine(3, 3) + SignatureLine(4, 4);
    EXPECT_EQ(service.Answer(MakeRequestContext("192.0.2.1"), four, answer, stats),
              QueryStatus::TooManyLines);
    EXPECT_EQ(stats.lines, 4u);
}

// The client sends 256 words; a longer list is matched on its first 256, so what follows them
// can neither cost time nor spoil the match.
TEST_F(RecognitionServiceTest, LongFingerprintsAreMatchedOnTheirFirstWords) {
    RecognitionService service(*store_, ServiceSettings());
    auto words = ReEncoded(1);
    const auto noise = WalkFingerprint(91, 3840);
    words.insert(words.end(), noise.begin(), noise.end());
    EXPECT_EQ(Ask(service, FingerprintLine(0x5, 0x5, words, words.size()) + SignatureLine(0x100, 0x200)),
              (std::vector<std::string>{Found(1, "fp"), Found(0, "sig")}));
}

// Past the deadline signature lines answer "open" (the client's fingerprint query gives them
// their chance) and a fingerprint line, which the client would read as "not recognised" if it
// answered anything but a song, fails the request.
TEST_F(RecognitionServiceTest, PastTheDeadlineNothingMoreIsLookedUp) {
    RecognitionService service(*store_, ServiceSettings());
    RequestContext late;
    late.clientAddress = "192.0.2.1";
    late.deadline = RequestContext::Clock::now() - std::chrono::milliseconds(1);
    std::string answer;
    QueryStats stats;
    EXPECT_EQ(service.Answer(late, SignatureLine(0x100, 0x200) + SignatureLine(0xABC, 0xDEF), answer, stats),
              QueryStatus::Ok);
    EXPECT_EQ(SplitLines(answer), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(stats.open, 2u);
    EXPECT_EQ(service.Answer(late, SignatureLine(0x100, 0x200) + FingerprintLine(0x7, 0x7, ReEncoded(1)),
                             answer, stats),
              QueryStatus::Unsettled);
    // Nothing was learned from the line that was not answered.
    EXPECT_FALSE(store_->FindBySignature(0x7, 0x7));
    // In time, the same request is answered.
    EXPECT_EQ(Ask(service, SignatureLine(0x100, 0x200) + FingerprintLine(0x7, 0x7, ReEncoded(1))),
              (std::vector<std::string>{Found(0, "sig"), Found(1, "fp")}));
}

// One client's claim that a signature is some song: before, the first claim bound the signature
// for everyone, so a client with the victim's signature and any catalogue fingerprint decided
// what the victim's file was called, and the victim's fingerprint was never even asked for.
TEST_F(RecognitionServiceTest, APoisonedSignatureFoolsOnlyThePoisoner) {
    RecognitionService service(*store_, ServiceSettings());
    const uint32_t s1 = 0x5151, s2 = 0xAAAA;  // the victim's re-encode of song 0
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(1)), nullptr, kAttacker),
              std::vector<std::string>{Found(1, "fp")});
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2)), std::vector<std::string>{"0"})
        << "the victim is asked for its fingerprint";
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(0))), std::vector<std::string>{Found(0, "fp")});
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2)), std::vector<std::string>{Found(0, "sig")});

    // A second address of the attacker's disagrees with the victim: nobody else is told either.
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(1)), nullptr, kAccomplice),
              std::vector<std::string>{Found(1, "fp")});
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2), nullptr, kBystander), std::vector<std::string>{"0"});
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2)), std::vector<std::string>{Found(0, "sig")});
    EXPECT_FALSE(store_->FindBySignature(s1, s2));

    // An ingested signature stays the ingested song's whatever anyone claims.
    EXPECT_EQ(Ask(service, FingerprintLine(0x100, 0x200, ReEncoded(2)), nullptr, kAttacker),
              std::vector<std::string>{Found(0, "sig")});
    EXPECT_EQ(Ask(service, FingerprintLine(0x100, 0x200, ReEncoded(2)), nullptr, kAccomplice),
              std::vector<std::string>{Found(0, "sig")});
    EXPECT_EQ(Ask(service, SignatureLine(0x100, 0x200)), std::vector<std::string>{Found(0, "sig")});
}

// A fingerprint that matches nothing marks its signature unknown. Before, that held for
// everyone, renewable at will, so anyone could keep someone else's file from being looked up.
TEST_F(RecognitionServiceTest, MarkingAFileUnknownSparesOnlyTheMarkersOwnQueries) {
    ServiceSettings settings;
    settings.unknownTtl = std::chrono::seconds(3600);
    RecognitionService service(*store_, settings);
    const uint32_t s1 = 0x7777, s2 = 0x1234;
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, WalkFingerprint(99, 256)), nullptr, kAttacker),
              std::vector<std::string>{"2"});
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2), nullptr, kAttacker), std::vector<std::string>{"2"})
        << "the client that found it unknown is spared the engine";
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2)), std::vector<std::string>{"0"});
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(2))), std::vector<std::string>{Found(2, "fp")});
}

// Ordinary learning: the client that played a re-encode is answered by its signature from then
// on; others are once enough networks have found the same, whatever number of clients of one
// network say so.
TEST_F(RecognitionServiceTest, WhatEnoughNetworksAgreeOnAnswersEveryone) {
    ServiceSettings settings;
    settings.learning.confirmations = 2;
    settings.learning.verifyShare = 0;
    settings.learning.settledVerifyShare = 0;
    RecognitionService service(*store_, settings);
    const uint32_t s1 = 0xC0DE, s2 = 0x0042;
    QueryStats stats;
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(2)), &stats),
              std::vector<std::string>{Found(2, "fp")});
    EXPECT_EQ(stats.learned, 1u);
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2)), std::vector<std::string>{Found(2, "sig")})
        << "the claim answers its client before it is committed";
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2), nullptr, kBystander), std::vector<std::string>{"0"});
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(2)), nullptr, "192.0.2.77"),
              std::vector<std::string>{Found(2, "fp")});
    service.FlushLearning();
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2), nullptr, kBystander), std::vector<std::string>{"0"})
        << "a second client of the victim's /24 is no second network";
    EXPECT_EQ(Ask(service, FingerprintLine(s1, s2, ReEncoded(2)), nullptr, kAccomplice),
              std::vector<std::string>{Found(2, "fp")});
    service.FlushLearning();
    EXPECT_EQ(Ask(service, SignatureLine(s1, s2), nullptr, kBystander),
              std::vector<std::string>{Found(2, "sig")});
    EXPECT_EQ(service.Learning().committed, 3u);
}

// Learning is best-effort: a catalogue that refuses the claims (here a trigger, as a full disk
// would) leaves every answer of the request in place.
TEST_F(RecognitionServiceTest, AClaimThatCannotBeWrittenFailsNoAnswer) {
    RecognitionService service(*store_, ServiceSettings());
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dir_.File("c.db").c_str(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw,
                               "CREATE TRIGGER full BEFORE INSERT ON learned_claims "
                               "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(raw);
    }
    std::string body;
    std::vector<std::string> expected;
    for (uint32_t k = 0; k < 200; ++k) {
        body += k % 2 == 0 ? FingerprintLine(0x9000 + k, 1, ReEncoded(k % 3)) : SignatureLine(0x100, 0x200);
        expected.push_back(k % 2 == 0 ? Found(k % 3, "fp") : Found(0, "sig"));
    }
    QueryStats stats;
    EXPECT_EQ(Ask(service, body, &stats), expected);
    EXPECT_EQ(stats.learned, 100u);
    service.FlushLearning();
    EXPECT_EQ(service.Learning().failed, 100u);
    EXPECT_EQ(service.Learning().committed, 0u);
}

// A full queue drops the claim, never the answer.
TEST_F(RecognitionServiceTest, AFullLearningQueueDropsClaimsNotAnswers) {
    ServiceSettings settings;
    settings.learningQueue.capacity = 4;
    settings.learningQueue.maxGroup = 100;  // the writer waits out its delay before it takes any
    settings.learningQueue.maxDelay = std::chrono::milliseconds(1000);
    RecognitionService service(*store_, settings);
    std::string body;
    std::vector<std::string> expected;
    for (uint32_t k = 0; k < 12; ++k) {
        body += FingerprintLine(0xA000 + k, 1, ReEncoded(k % 3));
        expected.push_back(Found(k % 3, "fp"));
    }
    QueryStats stats;
    EXPECT_EQ(Ask(service, body, &stats), expected);
    EXPECT_EQ(stats.learned, 4u);
    EXPECT_EQ(stats.learnFailed, 8u);
    service.FlushLearning();
    EXPECT_EQ(service.Learning().committed, stats.learned);
}

// "add" may run while the server runs: a song added through another connection is matched by
// the next fingerprint query.
TEST_F(RecognitionServiceTest, SeesSongsAddedBehindItsBack) {
    // The rebuild runs before the answer however long the first build took: a sanitizer build on
    // a busy machine can take more than the second after which it would move to a thread.
    ServiceSettings settings;
    settings.inlineRebuild = std::chrono::hours(1);
    RecognitionService service(*store_, settings);
    EXPECT_EQ(service.IndexedSongs(), 3u);
    const std::string query = FingerprintLine(0x9, 0x9, ReEncoded(5));
    EXPECT_EQ(Ask(service, query), std::vector<std::string>{"2"});
    {
        auto other = OpenCatalogue(dir_.File("c.db"), OpenMode::MustExist);
        uint32_t id = 0;
        other->PutSong(MakeSong("/m/F", "F", 0x105, 0x205, WalkFingerprint(5, 900)), &id);
    }
    const auto lines = Ask(service, FingerprintLine(0x8, 0x8, ReEncoded(5)));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 2), "1\t");
    EXPECT_EQ(service.IndexedSongs(), 4u);
}

// A rebuild that was slow last time runs beside the queries: they are answered from the index
// held until the new one is in place.
TEST_F(RecognitionServiceTest, ASlowRebuildRunsBesideTheQueries) {
    ServiceSettings settings;
    settings.inlineRebuild = std::chrono::milliseconds(0);  // every build counts as slow
    RecognitionService service(*store_, settings);
    EXPECT_EQ(service.IndexedSongs(), 3u);
    uint32_t id = 0;
    store_->PutSong(MakeSong("/m/F", "F", 0x105, 0x205, WalkFingerprint(5, 900)), &id);
    bool found = false;
    for (int k = 0; k < 200 && !found; ++k) {
        // Each query answers at once, from whichever index is in place.
        found = Ask(service, FingerprintLine(0x8, 0x8, ReEncoded(5)))[0].substr(0, 2) == "1\t";
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(service.IndexedSongs(), 4u);
}

// The index is kept in a file beside the catalogue: a service that starts on an unchanged
// catalogue maps it, one that starts after a change builds it anew, and a file that cannot be
// written leaves the index in memory.
TEST_F(RecognitionServiceTest, MapsItsIndexFileOnlyWhileItIsCurrent) {
    ServiceSettings settings;
    settings.indexFile = dir_.File("c.db.index");
    settings.inlineRebuild = std::chrono::hours(1);  // the running one rebuilds before answering
    const auto origin = [](const RecognitionService& s) { return s.IndexOrigin().substr(0, 6); };
    const std::string known = FingerprintLine(0x9, 0x9, ReEncoded(1));
    const std::string added = FingerprintLine(0x8, 0x8, ReEncoded(5));

    RecognitionService first(*store_, settings);
    EXPECT_EQ(origin(first), "built ");
    RecognitionService second(*store_, settings);
    EXPECT_EQ(origin(second), "mapped");
    EXPECT_EQ(Ask(second, known)[0].substr(0, 2), "1\t");
    EXPECT_EQ(Ask(second, added), std::vector<std::string>{"2"});

    uint32_t id = 0;
    store_->PutSong(MakeSong("/m/F", "F", 0x105, 0x205, WalkFingerprint(5, 900)), &id);
    RecognitionService third(*store_, settings);
    EXPECT_EQ(origin(third), "built ");
    EXPECT_EQ(third.IndexedSongs(), 4u);
    // The running one notices the change too, before its next fingerprint query.
    EXPECT_EQ(Ask(second, FingerprintLine(0x7, 0x7, ReEncoded(5)))[0].substr(0, 2), "1\t");
    RecognitionService fourth(*store_, settings);
    EXPECT_EQ(origin(fourth), "mapped");
    EXPECT_EQ(fourth.IndexedSongs(), 4u);

    settings.indexFile = dir_.File("no/such/folder/c.db.index");
    RecognitionService inMemory(*store_, settings);
    EXPECT_EQ(inMemory.IndexOrigin().substr(0, 15), "built in memory");
    EXPECT_EQ(Ask(inMemory, known)[0].substr(0, 2), "1\t");
}

}  // namespace
}  // namespace lumoreco::server
