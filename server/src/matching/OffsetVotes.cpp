#include "matching/OffsetVotes.h"

#include <algorithm>

namespace lumoreco::server::matching {

namespace {

// No vote reaches it: a vote is a position within a part plus at most the query's length, and
// a part holds fewer than 2^32 - 8192 words.
constexpr uint32_t kNoVote = UINT32_MAX;

// Each vote marks two bits of one 64-bit word of the bitmap (a Bloom filter in blocks): one
// memory access a vote, as with one bit, but at the bitmap's fill a vote that agrees with no
// other is kept for the second pass a third as often.
struct VoteHash {
    size_t word;  // of the bitmap
    uint64_t bits;
    size_t slot;  // in the table of kept votes, before the mask
};
inline VoteHash HashOf(uint32_t vote, unsigned wordBits) {
    const uint64_t h = uint64_t{vote} * 0x9E3779B97F4A7C15ull;
    return VoteHash{static_cast<size_t>(h >> (64 - wordBits)),
                    (uint64_t{1} << ((h >> 32) & 63)) | (uint64_t{1} << ((h >> 38) & 63)),
                    static_cast<size_t>(h >> 20)};
}

// Sixteen bitmap bits a vote; 2^21 bits (256 KiB) at most, so that the bitmap stays in a
// processor core's second-level cache beside the table. Returned as the bits of a word index.
unsigned MarkWordBits(size_t votes) {
    unsigned bits = 6;
    while (bits < 15 && (size_t{64} << bits) < votes * 16) ++bits;
    return bits;
}

bool Ranks(const VotedAlignment& a, const VotedAlignment& b) {
    return a.count != b.count ? a.count > b.count : a.vote < b.vote;
}

}  // namespace

void VoteCounter::CountRepeated(const std::vector<uint32_t>& votes, unsigned wordBits) {
    // A vote cast twice is marked by its own first copy: every later copy is kept. The copy is
    // written whether kept or not, so that a kept vote costs no mispredicted branch.
    marks_.assign(size_t{1} << wordBits, 0);
    repeated_.resize(votes.size() + 1);
    size_t kept = 0;
    for (const uint32_t v : votes) {
        const VoteHash h = HashOf(v, wordBits);
        uint64_t& word = marks_[h.word];
        repeated_[kept] = v;
        kept += (word & h.bits) == h.bits ? 1 : 0;
        word |= h.bits;
    }
    repeated_.resize(kept);
    slots_.clear();
    if (kept == 0) return;

    // The kept votes, each once, in a table; the bitmap now marks them alone, so that the second
    // pass, which counts every copy of them (the first included), passes over most votes after
    // one test.
    size_t tableSize = 16;
    while (tableSize < 2 * kept) tableSize *= 2;
    const size_t mask = tableSize - 1;
    slots_.assign(tableSize, kNoVote);
    counts_.assign(tableSize, 0);
    std::fill(marks_.begin(), marks_.end(), 0);
    for (const uint32_t v : repeated_) {
        const VoteHash h = HashOf(v, wordBits);
        marks_[h.word] |= h.bits;
        size_t at = h.slot & mask;
        while (slots_[at] != kNoVote && slots_[at] != v) at = (at + 1) & mask;
        slots_[at] = v;
    }
    for (const uint32_t v : votes) {
        const VoteHash h = HashOf(v, wordBits);
        if ((marks_[h.word] & h.bits) != h.bits) continue;
        for (size_t at = h.slot & mask; slots_[at] != kNoVote; at = (at + 1) & mask) {
            if (slots_[at] == v) {
                ++counts_[at];
                break;
            }
        }
    }
}

std::vector<VotedAlignment> VoteCounter::Best(const std::vector<uint32_t>& votes, uint32_t minVotes,
                                              size_t keep) {
    found_.clear();
    if (minVotes <= 1) {
        // Every vote is an alignment: count them all.
        repeated_.assign(votes.begin(), votes.end());
        std::sort(repeated_.begin(), repeated_.end());
        for (size_t k = 0; k < repeated_.size();) {
            size_t e = k + 1;
            while (e < repeated_.size() && repeated_[e] == repeated_[k]) ++e;
            found_.push_back(VotedAlignment{repeated_[k], static_cast<uint32_t>(e - k)});
            k = e;
        }
    } else {
        CountRepeated(votes, MarkWordBits(votes.size()));
        for (size_t at = 0; at < slots_.size(); ++at) {
            if (slots_[at] != kNoVote && counts_[at] >= minVotes)
                found_.push_back(VotedAlignment{slots_[at], counts_[at]});
        }
    }
    keep = std::min(keep, found_.size());
    std::partial_sort(found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(keep), found_.end(),
                      Ranks);
    return std::vector<VotedAlignment>(found_.begin(), found_.begin() + static_cast<std::ptrdiff_t>(keep));
}

std::vector<VotedAlignment> DriftingWindows(const std::vector<uint32_t>& votes, unsigned windowBits,
                                            uint32_t minVotes, size_t keep, VoteCounter& counter,
                                            std::vector<uint32_t>& coarse) {
    std::vector<VotedAlignment> windows;
    if (keep == 0 || windowBits == 0 || windowBits > 16) return windows;
    const uint32_t width = uint32_t{1} << windowBits;
    for (const uint32_t shift : {uint32_t{0}, width / 2}) {
        // A vote is below kNoVote by more than a window: the sum does not wrap. Votes come in
        // the order of the walk, a key's postings in the order of the catalogue: a run of
        // similar words in a song gives one query word votes on neighbouring alignments, which
        // are counted once, or every song with such a run would fill windows.
        coarse.clear();
        for (const uint32_t v : votes) {
            const uint32_t window = (v + shift) >> windowBits;
            if (coarse.empty() || coarse.back() != window) coarse.push_back(window);
        }
        for (const VotedAlignment& w : counter.Best(coarse, minVotes, keep)) {
            const int64_t first = (int64_t{w.vote} << windowBits) - shift;
            windows.push_back(VotedAlignment{static_cast<uint32_t>(std::max<int64_t>(first, 0)), w.count});
        }
    }
    std::sort(windows.begin(), windows.end(), Ranks);
    std::vector<VotedAlignment> kept;
    for (const VotedAlignment& w : windows) {
        if (kept.size() >= keep) break;
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const VotedAlignment& k) {
            return (w.vote > k.vote ? w.vote - k.vote : k.vote - w.vote) < width;
        });
        if (!overlaps) kept.push_back(w);
    }
    return kept;
}

}  // namespace lumoreco::server::matching
