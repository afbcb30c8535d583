/*
 * Describes how well a query fits a song and condenses many scored alignments into one best
 * candidate with its closest rival. MeasureEvidence works on a single candidate at a known offset;
 * SetOfAlignments carries such figures over when a scored song has them, and MergeCandidateSets
 * joins two finished sets by the same lowest-rate rule. The functions share no state, but ties go
 * to whichever comes first, so the input order, which RanksBefore defines, affects the result.
 */
#include "matching/CandidateEvidence.h"

#include <algorithm>
#include <utility>

namespace lumoreco::server::matching {

namespace {

// Alignments this far from the candidate's are "not lined up": nearer ones still share most of
// their frames with it.
constexpr int kOffAlignmentNear = 4;
constexpr int kOffAlignmentFar = 32;

}  // namespace

LUMORECO_BIT_COUNTING_CLONES void MeasureEvidence(const uint32_t* query, size_t queryCount,
                                                  const uint32_t* song, size_t songCount,
                                                  size_t minOverlapWords,
                                                  const InformationParams& information,
                                                  CandidateEvidence& evidence) {
    evidence.blockRates.clear();
    const AlignedSpan span = OverlapAt(queryCount, songCount, evidence.offset);
    size_t blockWords = 0, blockErrors = 0;
    for (int64_t i = span.first; i < span.last; ++i) {
        const int64_t j = i + evidence.offset;
        const bool queryRepeats = i > 0 && query[i] == query[i - 1];
        const bool songRepeats = j > 0 && song[j] == song[j - 1];
        // Skipped before anything is counted, so a block holds 32 compared pairs and may span more
        // than 32 query positions. A pair is dropped only when both sides repeat their previous
        // word.
        if (information.skipRepeatedPairs && queryRepeats && songRepeats) continue;
        blockErrors += static_cast<size_t>(__builtin_popcount(query[i] ^ song[j]));
        if (++blockWords == kEvidenceBlockWords) {
            evidence.blockRates.push_back(static_cast<float>(blockErrors) / (32.0f * kEvidenceBlockWords));
            blockWords = blockErrors = 0;
        }
    }
    if (blockWords > 0) {
        // A remainder of 16 or more pairs gets its own block, and so does a shorter one when it is
        // all there is.
        if (blockWords * 2 < kEvidenceBlockWords && !evidence.blockRates.empty()) {
            // Too few pairs for a rate of their own: fold them into the last block.
            const float last = evidence.blockRates.back();
            // The stored rate is turned back into an error count so the merged block is weighted
            // by its pairs: a last rate of 0.25 is 256 errors, and 8 more pairs with 128 errors
            // give 384 / 1280 = 0.3.
            const float errors = last * 32.0f * kEvidenceBlockWords + static_cast<float>(blockErrors);
            evidence.blockRates.back() =
                errors / (32.0f * static_cast<float>(kEvidenceBlockWords + blockWords));
        } else {
            evidence.blockRates.push_back(static_cast<float>(blockErrors) /
                                          (32.0f * static_cast<float>(blockWords)));
        }
    }

    evidence.offAlignmentRate = 1.0;
    for (int d = kOffAlignmentNear; d <= kOffAlignmentFar; ++d) {
        for (const int sign : {-1, 1}) {
            const AlignedErrors e = CompareInformative(query, queryCount, song, songCount,
                                                       evidence.offset + sign * d, information);
            // Shifts with little overlap are left out, since a few words can agree by chance and
            // would pull the minimum down.
            if (e.overlapWords >= minOverlapWords)
                evidence.offAlignmentRate = std::min(evidence.offAlignmentRate, e.Rate());
        }
    }
}

bool RanksBefore(const ScoredAlignment& a, const ScoredAlignment& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    if (a.songId != b.songId) return a.songId < b.songId;
    return a.at < b.at;
}

CandidateSet SetOfAlignments(const std::vector<ScoredAlignment>& alignments) {
    CandidateSet set;
    std::vector<std::pair<uint32_t, double>> songRates;  // song, its lowest rate
    for (const ScoredAlignment& a : alignments) {
        for (const ScoredSong& s : a.songs) {
            auto known = std::find_if(songRates.begin(), songRates.end(),
                                      [&](const auto& r) { return r.first == s.songId; });
            if (known == songRates.end())
                songRates.emplace_back(s.songId, s.rate);
            else
                known->second = std::min(known->second, s.rate);
            // The song's rate is already recorded above, so a losing song still counts as a rival.
            // On equal rates the earlier one stays.
            if (set.any && s.rate >= set.best.bitErrorRate) continue;
            set.any = true;
            set.bestSlot = s.slot;
            // Starting afresh keeps a previous leader's block rates from surviving when the new
            // one was not measured.
            set.best = CandidateEvidence();
            set.best.songId = s.songId;
            set.best.offset = s.offset;
            set.best.bitErrorRate = s.rate;
            set.best.overlapWords = s.overlapWords;
            set.best.votes = a.votes;
            set.best.shortSong = s.shortSong;
            if (s.measured) {
                set.best.blockRates = s.blockRates;
                set.best.offAlignmentRate = s.offAlignmentRate;
            }
        }
    }
    // This waits until the best song is final, because a song that led for a while becomes a rival
    // once it is overtaken.
    for (const auto& [song, rate] : songRates)
        if (song != set.best.songId) set.otherSongRate = std::min(set.otherSongRate, rate);
    return set;
}

CandidateSet MergeCandidateSets(const CandidateSet& a, const CandidateSet& b) {
    if (!a.any) return b;
    if (!b.any) return a;
    const bool aWins = a.best.bitErrorRate <= b.best.bitErrorRate;
    const CandidateSet& winner = aWins ? a : b;
    const CandidateSet& loser = aWins ? b : a;
    CandidateSet merged = winner;
    // If both sets favour one song, its losing rate is no rival and only the two rival rates
    // compete. Otherwise the loser's best is itself a rival: 0.22 there against the winner's rival
    // rate of 0.30 gives 0.22. The loser's own rival rate is then left out, as it may belong to
    // the winning song.
    merged.otherSongRate = loser.best.songId == winner.best.songId
                               ? std::min(winner.otherSongRate, loser.otherSongRate)
                               : std::min(winner.otherSongRate, loser.best.bitErrorRate);
    return merged;
}

}  // namespace lumoreco::server::matching
