#include "matching/OffsetVotes.h"

#include <algorithm>
#include <array>
#include <utility>

namespace lumoreco::server::matching {

namespace {

// Least significant digit first, 11 bits a pass: three linear passes where a comparison sort of
// the hundred thousand votes of a wide lookup would take several times as long.
void RadixSort(std::vector<uint32_t>& values, std::vector<uint32_t>& scratch) {
    constexpr unsigned kDigitBits = 11;
    constexpr size_t kDigits = size_t{1} << kDigitBits;
    scratch.resize(values.size());
    uint32_t* from = values.data();
    uint32_t* to = scratch.data();
    for (unsigned shift = 0; shift < 32; shift += kDigitBits) {
        std::array<size_t, kDigits> count{};
        for (size_t k = 0; k < values.size(); ++k) ++count[(from[k] >> shift) & (kDigits - 1)];
        size_t sum = 0;
        for (size_t& c : count) sum += std::exchange(c, sum);
        for (size_t k = 0; k < values.size(); ++k) to[count[(from[k] >> shift) & (kDigits - 1)]++] = from[k];
        std::swap(from, to);
    }
    // Three passes leave the result in scratch.
    if (from != values.data()) values.swap(scratch);
}

}  // namespace

std::vector<VotedAlignment> BestAlignments(std::vector<uint32_t>& votes, std::vector<uint32_t>& scratch,
                                           uint32_t minVotes, size_t keep) {
    if (votes.size() < 1024) {
        std::sort(votes.begin(), votes.end());
    } else {
        RadixSort(votes, scratch);
    }
    std::vector<VotedAlignment> found;
    for (size_t k = 0; k < votes.size();) {
        size_t e = k + 1;
        while (e < votes.size() && votes[e] == votes[k]) ++e;
        const auto n = static_cast<uint32_t>(e - k);
        if (n >= minVotes) found.push_back(VotedAlignment{votes[k], n});
        k = e;
    }
    keep = std::min(keep, found.size());
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      [](const VotedAlignment& a, const VotedAlignment& b) {
                          return a.count != b.count ? a.count > b.count : a.vote < b.vote;
                      });
    found.resize(keep);
    return found;
}

}  // namespace lumoreco::server::matching
