// Low-information fingerprints. Silence, near-silence and steady tones fingerprint to a long run
// of one word, or to a handful of words; such a fingerprint sits at a low bit error rate against
// the quiet stretches of unrelated songs, so it must never decide a match.
//
// The guards, all cheap next to the vote:
// - a query with too few distinct words, or one run that covers more than three quarters of it,
//   is not matched;
// - a catalogue song with too few distinct words is not indexed (it can still be found by its
//   signature). A long run alone does not refuse a song: a song may open with a minute of
//   silence and still be music after it;
// - when an alignment is scored, a word pair in which both words repeat their predecessor is
//   left out of the bit error rate and of the overlap: two quiet stretches agree with each other
//   whatever songs they belong to;
// - with skipRepeatedPairs, the index neither stores nor votes with a word that repeats its
//   predecessor (FingerprintIndex.cpp): a held word says where a run is, not where the song is.
#ifndef LUMORECO_SERVER_MATCHING_INFORMATION_RULE_H
#define LUMORECO_SERVER_MATCHING_INFORMATION_RULE_H

#include <cstddef>
#include <cstdint>

#include "matching/BitErrorRate.h"

namespace lumoreco::server::matching {

struct InformationParams {
    // Distinct words per word, at least. Most music measures 0.45 and more over any 64
    // consecutive words of its first two minutes, but a steady drone after a silent start
    // measured 0.19 over the engine's 36 s (bench/quality); silence and tones measure one word
    // in all.
    double minDistinctShare = 0.125;

    // The longest run of one repeated word, as a share of the query's words, at most. A song
    // that opens with 20 s of silence leaves 16 s of music in the engine's 36 s (run share 0.63)
    // and is still found; at 0.5 it was not (bench/quality).
    double maxRunShare = 0.75;

    // Leave pairs of repeated words out of the scored overlap.
    bool skipRepeatedPairs = true;
};

struct InformationFigures {
    size_t words = 0;
    size_t distinctWords = 0;
    size_t longestRun = 0;  // of one word repeated back to back
};

// Whether word i takes part in the index and the vote: zero words (silence, padding) never do,
// since they would tie every quiet song to every other; with skipRepeatedPairs, neither does a
// word that repeats its predecessor.
inline bool VotingWord(const uint32_t* words, size_t i, const InformationParams& params) {
    return words[i] != 0 && !(params.skipRepeatedPairs && i > 0 && words[i] == words[i - 1]);
}

InformationFigures MeasureInformation(const uint32_t* words, size_t count);

bool QueryCarriesInformation(const uint32_t* words, size_t count, const InformationParams& params);
bool SongCarriesInformation(const uint32_t* words, size_t count, const InformationParams& params);

// CompareAligned, with the pairs of repeated words left out when params say so.
AlignedErrors CompareInformative(const uint32_t* query, size_t queryCount, const uint32_t* reference,
                                 size_t referenceCount, int64_t offset, const InformationParams& params);

}  // namespace lumoreco::server::matching

#endif
