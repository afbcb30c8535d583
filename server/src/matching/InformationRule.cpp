/*
 * Measures how varied a fingerprint's words are, refuses those with too little variety and scores
 * an alignment without its repeated pairs. A query is measured in full and must pass both the
 * distinct share and the run limit; a song gets only the distinct test, through a count that stops
 * early but reaches the same answer. The functions share no state and leave their input unchanged.
 */
#include "matching/InformationRule.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumoreco::server::matching {

InformationFigures MeasureInformation(const uint32_t* words, size_t count) {
    InformationFigures f;
    f.words = count;
    if (count == 0) return f;
    // Sorting needs a copy, as the runs below depend on the original order. The words 7, 7, 3, 7
    // give 2 distinct words and a longest run of 2.
    std::vector<uint32_t> sorted(words, words + count);
    std::sort(sorted.begin(), sorted.end());
    f.distinctWords = static_cast<size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
    size_t run = 0;
    for (size_t i = 0; i < count; ++i) {
        run = (i > 0 && words[i] == words[i - 1]) ? run + 1 : 1;
        f.longestRun = std::max(f.longestRun, run);
    }
    return f;
}

namespace {

bool EnoughDistinct(const InformationFigures& f, const InformationParams& params) {
    // Without the test for 0, an empty fingerprint would pass, since 0 >= 0 holds.
    return f.words > 0 &&
           static_cast<double>(f.distinctWords) >= params.minDistinctShare * static_cast<double>(f.words);
}

}  // namespace

bool QueryCarriesInformation(const uint32_t* words, size_t count, const InformationParams& params) {
    const InformationFigures f = MeasureInformation(words, count);
    // With the default shares, a query of 64 words needs at least 8 distinct ones and no run
    // longer than 48.
    return EnoughDistinct(f, params) &&
           static_cast<double>(f.longestRun) <= params.maxRunShare * static_cast<double>(f.words);
}

bool SongCarriesInformation(const uint32_t* words, size_t count, const InformationParams& params) {
    // Every song of a catalogue passes here once per build: the distinct words are counted in a
    // small table only until there are enough, instead of sorting the song.
    if (count == 0) return false;
    const double needed = params.minDistinctShare * static_cast<double>(count);
    // A song that is not empty has at least one distinct word.
    if (needed <= 1) return true;
    if (needed > static_cast<double>(count)) return false;
    // Rounded up because distinct words are whole: 100 words at 0.125 need 12.5, so 13.
    const auto want = static_cast<size_t>(std::ceil(needed));
    // A power of two, so that slots - 1 works as a mask, and at least twice want: 13 wanted words
    // get 32 slots. The table is thus at most half full and a probe always reaches a match or a
    // free slot.
    size_t slots = 16;
    while (slots < 2 * want) slots *= 2;
    std::vector<uint32_t> table(slots, 0);
    bool zeroSeen = false;
    size_t distinct = 0;
    for (size_t i = 0; i < count && distinct < want; ++i) {
        const uint32_t w = words[i];
        // 0 marks a free slot in the table, so the word 0 is counted through a flag instead.
        if (w == 0) {
            distinct += zeroSeen ? 0 : 1;
            zeroSeen = true;
            continue;
        }
        // Starts at the slot the wrapped product picks and steps on, going round at the end, until
        // the word or a free slot turns up.
        for (size_t at = (w * 0x9E3779B1u) & (slots - 1);; at = (at + 1) & (slots - 1)) {
            if (table[at] == w) break;
            if (table[at] == 0) {
                table[at] = w;
                ++distinct;
                break;
            }
        }
    }
    return distinct >= want;
}

LUMORECO_BIT_COUNTING_CLONES AlignedErrors CompareInformative(const uint32_t* query, size_t queryCount,
                                                              const uint32_t* reference,
                                                              size_t referenceCount, int64_t offset,
                                                              const InformationParams& params) {
    if (!params.skipRepeatedPairs)
        return CompareAligned(query, queryCount, reference, referenceCount, offset);
    AlignedErrors result;
    // Pairs query[i] with reference[i + offset]; the loop relies on the span to keep both indexes
    // in range.
    const AlignedSpan span = OverlapAt(queryCount, referenceCount, offset);
    for (int64_t i = span.first; i < span.last; ++i) {
        const int64_t j = i + offset;
        const bool queryRepeats = i > 0 && query[i] == query[i - 1];
        const bool referenceRepeats = j > 0 && reference[j] == reference[j - 1];
        // Both words must repeat; if only one does, the pair still counts. Query 5, 5, 9 against
        // reference 5, 5, 8 at offset 0 drops the second pair, leaving 2 overlap words and 1 bit
        // error.
        if (queryRepeats && referenceRepeats) continue;
        result.bitErrors += static_cast<size_t>(__builtin_popcount(query[i] ^ reference[j]));
        ++result.overlapWords;
    }
    return result;
}

}  // namespace lumoreco::server::matching
