#include "matching/FingerprintIndex.h"

#include <algorithm>
#include <utility>

#include "matching/BitErrorRate.h"
#include "matching/InformationRule.h"

namespace lumoreco::server::matching {

namespace {

constexpr unsigned kPositionBits = 12;
constexpr uint64_t kPositionMask = (uint64_t{1} << kPositionBits) - 1;

// A vote names a song slot and an offset; offsets are shifted to be non-negative.
constexpr int64_t kOffsetBias = int64_t{1} << 13;

uint64_t VoteKey(uint32_t slot, int64_t offset) {
    return (uint64_t{slot} << 16) | static_cast<uint64_t>(offset + kOffsetBias);
}
uint32_t VoteSlot(uint64_t vote) { return static_cast<uint32_t>(vote >> 16); }
int64_t VoteOffset(uint64_t vote) { return static_cast<int64_t>(vote & 0xFFFF) - kOffsetBias; }

struct Candidate {
    uint64_t vote;
    uint32_t count;
};

}  // namespace

FingerprintIndex::FingerprintIndex(MatcherParams params) : params_(params) {
    params_.keyBits = std::clamp(params_.keyBits, 1u, 32u);
}

bool FingerprintIndex::Add(uint32_t songId, std::vector<uint32_t> words) {
    if (frozen_ || songs_.size() >= kMaxSongs || words.empty()) return false;
    if (words.size() > kMaxWordsPerSong) words.resize(kMaxWordsPerSong);
    if (!SongCarriesInformation(words.data(), words.size(), params_.information)) return false;
    const auto slot = static_cast<uint64_t>(songs_.size());
    for (size_t pos = 0; pos < words.size(); ++pos) {
        // Zero words are silence or padding: they would tie every quiet song to every other.
        if (words[pos] == 0) continue;
        // A repeated word adds no position worth voting for; the first of its run is indexed.
        if (params_.information.skipRepeatedPairs && pos > 0 && words[pos] == words[pos - 1])
            continue;
        postings_.push_back((uint64_t{KeyOf(words[pos])} << 32) | (slot << kPositionBits) | pos);
    }
    songs_.push_back(Song{songId, std::move(words)});
    return true;
}

void FingerprintIndex::Freeze() {
    std::sort(postings_.begin(), postings_.end());
    frozen_ = true;
}

MatchResult FingerprintIndex::Match(const uint32_t* words, size_t count) const {
    MatchResult best;
    if (!frozen_ || words == nullptr) return best;
    // Offsets are packed in 14 bits, so the query is held to the longest song.
    count = std::min(count, kMaxWordsPerSong);
    while (count > 0 && words[count - 1] == 0) --count;
    if (count == 0) return best;
    if (!QueryCarriesInformation(words, count, params_.information)) return best;

    best = VoteAndScore(words, count, params_.keyBits, false);
    // Heavy noise, strong compression or a shift of a fraction of a frame can leave no query
    // word whose top keyBits bits survive intact, while the bit error rate over the alignment
    // stays low. Only then does the matcher pay for a second, wider vote.
    if (!best.matched && params_.coarseKeyBits > 0 && params_.coarseKeyBits < params_.keyBits) {
        const MatchResult coarse = VoteAndScore(words, count, params_.coarseKeyBits, true);
        if (coarse.matched || coarse.bitErrorRate < best.bitErrorRate) best = coarse;
    }
    return best;
}

MatchResult FingerprintIndex::VoteAndScore(const uint32_t* words, size_t count, unsigned bits,
                                           bool flipProbes) const {
    MatchResult best;
    // A key of fewer bits than the postings' is a contiguous run of them: the postings are
    // sorted by their full key, whose top bits it is.
    const unsigned widen = params_.keyBits - bits;
    const size_t maxPostings = params_.maxPostingsPerKey;

    // Offset voting: every query word votes for each (song, offset) at which its key occurs;
    // with flipProbes also at the keys one bit away from it.
    std::vector<uint64_t> votes;
    const auto vote = [&](uint64_t key, size_t i) {
        const auto lo = std::lower_bound(postings_.begin(), postings_.end(), (key << widen) << 32);
        const auto hi = std::lower_bound(lo, postings_.end(), ((key + 1) << widen) << 32);
        if (static_cast<size_t>(hi - lo) > maxPostings) return;
        for (auto it = lo; it != hi; ++it) {
            const auto slot = static_cast<uint32_t>((*it >> kPositionBits) & 0xFFFFF);
            const auto pos = static_cast<int64_t>(*it & kPositionMask);
            votes.push_back(VoteKey(slot, pos - static_cast<int64_t>(i)));
        }
    };
    const bool skipRepeats = params_.information.skipRepeatedPairs;
    for (size_t i = 0; i < count; ++i) {
        if (words[i] == 0 || (skipRepeats && i > 0 && words[i] == words[i - 1])) continue;
        const uint64_t key = words[i] >> (32 - bits);
        vote(key, i);
        if (flipProbes)
            for (unsigned b = 0; b < bits; ++b) vote(key ^ (uint64_t{1} << b), i);
    }
    if (votes.empty()) return best;
    std::sort(votes.begin(), votes.end());

    std::vector<Candidate> candidates;
    for (size_t k = 0; k < votes.size();) {
        size_t e = k;
        while (e < votes.size() && votes[e] == votes[k]) ++e;
        const auto n = static_cast<uint32_t>(e - k);
        if (n >= params_.minVotes) candidates.push_back(Candidate{votes[k], n});
        k = e;
    }
    // Most votes first; ties by the lower song slot and offset, so results are reproducible.
    const size_t keep = std::min(candidates.size(), params_.candidates);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end(), [](const Candidate& a, const Candidate& b) {
                          return a.count != b.count ? a.count > b.count : a.vote < b.vote;
                      });
    candidates.resize(keep);

    bool haveBest = false;
    for (const Candidate& c : candidates) {
        const Song& song = songs_[VoteSlot(c.vote)];
        for (int d = -params_.alignRadius; d <= params_.alignRadius; ++d) {
            const int64_t offset = VoteOffset(c.vote) + d;
            const AlignedErrors e = CompareInformative(words, count, song.words.data(),
                                                       song.words.size(), offset, params_.information);
            if (e.overlapWords < params_.minOverlapWords) continue;
            const double rate = e.Rate();
            if (!haveBest || rate < best.bitErrorRate) {
                haveBest = true;
                best.songId = song.id;
                best.offset = static_cast<int32_t>(offset);
                best.bitErrorRate = rate;
                best.overlapWords = e.overlapWords;
                best.votes = c.count;
            }
        }
    }
    best.matched = haveBest && best.bitErrorRate <= params_.maxBitErrorRate;
    return best;
}

}  // namespace lumoreco::server::matching
