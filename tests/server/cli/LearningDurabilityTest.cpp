// Claims are committed in groups behind the answers. A clean stop commits every claim that was
// answered; a kill loses at most the claims of the last moments, those that had not reached
// their group's commit yet, and never one that had.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "testkit/Files.h"
#include "testkit/QueryLineText.h"
#include "testkit/ServerProcess.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using namespace testkit;

constexpr unsigned kSongs = 5;
constexpr uint32_t kLinesPerRequest = 5;

std::vector<uint32_t> CopyOf(unsigned k) {
    auto words = WalkFingerprint(k, 900);
    words.resize(256);
    return Disturb(words, 0x01010101u, 2);
}

struct Sent {
    std::string client;
    uint32_t sig1;
    uint32_t song;  // index
};

class LearningDurability : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = OpenCatalogue(db_, OpenMode::CreateIfMissing);
        for (unsigned k = 0; k < kSongs; ++k) {
            store->PutSong(MakeSong("/m/" + std::to_string(k), "S", 0x100 + k, 1, WalkFingerprint(k, 900)),
                           &ids_[k]);
        }
    }

    // One request of a client of its own, each line a new file that is a catalogue song's copy;
    // true when every line was answered with its song (and so its claim acknowledged).
    bool Teach(int port, uint32_t n, std::vector<Sent>& sent) {
        const std::string client = "198.51." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
        std::string body;
        std::vector<Sent> lines;
        for (uint32_t l = 0; l < kLinesPerRequest; ++l) {
            const uint32_t sig1 = 0x700000 + n * kLinesPerRequest + l;
            const unsigned song = (n + l) % kSongs;
            body += FingerprintLine(sig1, 2, CopyOf(song));
            lines.push_back({client, sig1, song});
        }
        httplib::Client http("127.0.0.1", port);
        http.set_read_timeout(20, 0);
        const auto res = http.Post("/", {{"X-Forwarded-For", client}}, EncodeAnswerText(body), "text/plain");
        if (!res || res->status != 200) return false;
        std::string text;
        if (!DecodeRequestBody(res->body, text)) return false;
        size_t found = 0;
        for (size_t at = 0; (at = text.find("\tfp\t", at)) != std::string::npos; ++at) ++found;
        if (found != kLinesPerRequest) return false;
        sent.insert(sent.end(), lines.begin(), lines.end());
        return true;
    }

    // Of the claims, those the catalogue holds.
    size_t Held(const std::vector<Sent>& claims) {
        auto store = OpenCatalogue(db_, OpenMode::MustExist);
        size_t held = 0;
        for (const Sent& c : claims) {
            const auto song = store->LookUpClaim(c.client, c.sig1, 2);
            held += song && song->id == ids_[c.song] ? 1 : 0;
        }
        return held;
    }

    TempFolder dir_;
    const std::string db_ = dir_.File("c.db");
    uint32_t ids_[kSongs] = {};
};

TEST_F(LearningDurability, ACleanStopCommitsEveryClaimThatWasAnswered) {
    std::vector<Sent> sent;
    {
        ServerProcess server(db_, dir_.Path(), ServerOptions{{"--trusted-proxy", "127.0.0.1"}, {}, 4});
        ASSERT_GT(server.Port(), 0) << server.Log();
        for (uint32_t n = 0; n < 40; ++n) ASSERT_TRUE(Teach(server.Port(), n, sent)) << server.Log();
        server.Signal(SIGTERM);  // at once, with the last claims still queued
        EXPECT_EQ(server.Finish(), 0) << server.Log();
    }
    EXPECT_EQ(Held(sent), sent.size());
}

TEST_F(LearningDurability, AKillLosesOnlyTheClaimsOfItsLastMoments) {
    std::vector<Sent> settled;
    std::vector<Sent> last;
    {
        ServerProcess server(db_, dir_.Path(), ServerOptions{{"--trusted-proxy", "127.0.0.1"}, {}, 4});
        ASSERT_GT(server.Port(), 0) << server.Log();
        for (uint32_t n = 0; n < 30; ++n) ASSERT_TRUE(Teach(server.Port(), n, settled)) << server.Log();
        // Longer than a group waits and commits.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        for (uint32_t n = 30; n < 40; ++n) ASSERT_TRUE(Teach(server.Port(), n, last)) << server.Log();
        server.Signal(SIGKILL);
        EXPECT_EQ(server.Finish(), 128 + SIGKILL);
    }
    EXPECT_EQ(Held(settled), settled.size()) << "every claim of a committed group survives";
    const size_t kept = Held(last);
    EXPECT_LE(kept, last.size());
    // The catalogue opened above is whole: the kill cost only the claims not yet committed.
    RecordProperty("claims_answered_last", static_cast<int>(last.size()));
    RecordProperty("claims_kept_of_those", static_cast<int>(kept));
}

}  // namespace
}  // namespace lumoreco::server
