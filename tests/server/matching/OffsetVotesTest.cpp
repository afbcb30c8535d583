#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "matching/OffsetVotes.h"

namespace lumoreco::server::matching {
namespace {

// Every vote sorted and counted: what the counter must find, however it gets there.
std::vector<VotedAlignment> ByCountingAll(std::vector<uint32_t> votes, uint32_t minVotes, size_t keep) {
    std::sort(votes.begin(), votes.end());
    std::vector<VotedAlignment> found;
    for (size_t k = 0; k < votes.size();) {
        size_t e = k;
        while (e < votes.size() && votes[e] == votes[k]) ++e;
        if (e - k >= minVotes) found.push_back({votes[k], static_cast<uint32_t>(e - k)});
        k = e;
    }
    std::sort(found.begin(), found.end(), [](const VotedAlignment& a, const VotedAlignment& b) {
        return a.count != b.count ? a.count > b.count : a.vote < b.vote;
    });
    found.resize(std::min(found.size(), keep));
    return found;
}

struct Case {
    const char* name;
    size_t distinct;  // votes cast once, at random
    size_t repeated;  // votes cast 2 to 5 times, at random
    uint32_t range;   // votes lie in [base, base + range)
    uint32_t base;
    uint32_t minVotes;
    size_t keep;
};

// One counter for every case, as a lookup's scratch memory serves lookup after lookup: nothing
// of a larger vote may be left over for a smaller one.
TEST(VoteCounter, FindsWhatCountingEveryVoteFinds) {
    const Case cases[] = {
        {"no votes", 0, 0, 1000, 0, 2, 8},
        {"all disagree", 5000, 0, 1u << 30, 0, 2, 8},
        {"wide lookup", 190000, 40, 1u << 30, 0, 2, 8},
        {"few, all disagree", 10, 0, 1u << 30, 0, 2, 8},
        // Far more votes than the bitmap has room for: most votes are kept for the second pass.
        {"bitmap overfull", 1500000, 300, 1u << 31, 0, 2, 8},
        {"small", 40, 5, 1u << 20, 0, 2, 8},
        // Votes crowded into a small range agree by chance, and tie on their counts.
        {"crowded ties", 20000, 2000, 30000, 0, 2, 50},
        {"at least three", 50000, 3000, 1u << 24, 0, 3, 8},
        {"every vote counts", 3000, 100, 1u << 20, 0, 1, 20},
        {"keep none", 3000, 100, 1u << 20, 0, 2, 0},
        {"keep all", 3000, 100, 1u << 16, 0, 2, 100000},
        {"highest votes", 10000, 200, 8192, UINT32_MAX - 8192 - 4096, 2, 8},
    };
    VoteCounter counter;
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uniform_int_distribution<uint32_t> at(c.base, c.base + c.range - 1);
        std::vector<uint32_t> votes;
        for (size_t k = 0; k < c.distinct; ++k) votes.push_back(at(rng));
        for (size_t k = 0; k < c.repeated; ++k) {
            const uint32_t v = at(rng);
            for (uint32_t n = 2 + rng() % 4; n > 0; --n) votes.push_back(v);
        }
        std::shuffle(votes.begin(), votes.end(), rng);
        const std::vector<VotedAlignment> want = ByCountingAll(votes, c.minVotes, c.keep);
        const std::vector<VotedAlignment> got = counter.Best(votes, c.minVotes, c.keep);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].vote, want[k].vote) << k;
            EXPECT_EQ(got[k].count, want[k].count) << k;
        }
    }
}

}  // namespace
}  // namespace lumoreco::server::matching
