#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QueryText.h"
#include "ServerTestSupport.h"
#include "service/RecognitionService.h"

namespace lumoreco::server {
namespace {

using namespace test;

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
                                 QueryStats* stats = nullptr) {
        std::string answer;
        QueryStats s;
        EXPECT_EQ(service.Answer(MakeRequestContext("192.0.2.1"), body, answer, s), QueryStatus::Ok);
        if (stats != nullptr) *stats = s;
        return AnswerLines(answer);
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
                           SignatureLine(0x101, 0x201) + SignatureLine(0, 0) + "garbage%0D%0A" +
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

TEST_F(RecognitionServiceTest, AFileTheFingerprintDidNotFindStaysUnknownForAWhile) {
    ServiceSettings remembering;
    remembering.unknownTtl = std::chrono::seconds(3600);
    ServiceSettings forgetting;
    forgetting.unknownTtl = std::chrono::seconds(0);
    const std::string stranger = FingerprintLine(0xBAD, 0x1, WalkFingerprint(77, 256));
    const std::string silence = FingerprintLine(0xBAD, 0x2, {});

    RecognitionService service(*store_, remembering);
    EXPECT_EQ(Ask(service, stranger + silence), (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(Ask(service, SignatureLine(0xBAD, 0x1) + SignatureLine(0xBAD, 0x2)),
              (std::vector<std::string>{"2", "2"}));

    RecognitionService forgetful(*store_, forgetting);
    EXPECT_EQ(Ask(forgetful, stranger), std::vector<std::string>{"2"});
    EXPECT_EQ(Ask(forgetful, SignatureLine(0xBAD, 0x1)), std::vector<std::string>{"0"});
}

TEST_F(RecognitionServiceTest, UnreadableAndSurplusLines) {
    ServiceSettings settings;
    settings.maxLinesPerQuery = 3;
    RecognitionService service(*store_, settings);
    // A fingerprint line that cannot be read ends as unknown; the lines behind keep their place.
    EXPECT_EQ(Ask(service, "1p%09meta=broken%0D%0A" + SignatureLine(0x100, 0x200)),
              (std::vector<std::string>{"2", Found(0, "sig")}));
    std::string answer;
    QueryStats stats;
    const std::string four =
        SignatureLine(1, 1) + SignatureLine(2, 2) + SignatureLine(3, 3) + SignatureLine(4, 4);
    EXPECT_EQ(service.Answer(MakeRequestContext("192.0.2.1"), four, answer, stats), QueryStatus::TooManyLines);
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
    EXPECT_EQ(AnswerLines(answer), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(stats.open, 2u);
    EXPECT_EQ(service.Answer(late, SignatureLine(0x100, 0x200) + FingerprintLine(0x7, 0x7, ReEncoded(1)), answer,
                             stats),
              QueryStatus::Unsettled);
    // Nothing was learned from the line that was not answered.
    EXPECT_FALSE(store_->FindBySignature(0x7, 0x7));
    // In time, the same request is answered.
    EXPECT_EQ(Ask(service, SignatureLine(0x100, 0x200) + FingerprintLine(0x7, 0x7, ReEncoded(1))),
              (std::vector<std::string>{Found(0, "sig"), Found(1, "fp")}));
}

// "add" may run while the server runs: a song added through another connection is matched by
// the next fingerprint query.
TEST_F(RecognitionServiceTest, SeesSongsAddedBehindItsBack) {
    RecognitionService service(*store_, ServiceSettings());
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

}  // namespace
}  // namespace lumoreco::server
