// How much of a query and a song an alignment must compare before its bit error rate means
// anything.
//
// A song of at least minWords words (about 8 s) needs that many compared words, wherever they
// lie. A shorter song (a jingle, a sound effect: no signature either, the signature's block
// lies at 35 s) would never reach that; it is compared whole instead: the query must be about as
// long as the song, and the alignment must cover nearly all of both. A longer query is never
// matched to a short song, since a track that holds a jingle's material is not that jingle. Over
// so few words a low rate comes by chance more easily, so the decision holds such a comparison
// to a lower rate (DecisionParams::shortSongRate).
#ifndef LUMORECO_SERVER_MATCHING_OVERLAP_RULE_H
#define LUMORECO_SERVER_MATCHING_OVERLAP_RULE_H

#include <cstddef>
#include <cstdint>

namespace lumoreco::server::matching {

struct OverlapParams {
    // The least compared overlap of an ordinary alignment: below it a low error rate is chance.
    size_t minWords = 64;
    // A song shorter than minWords is compared whole, and needs at least this many compared
    // words (about 2 s); a shorter fingerprint cannot be told from chance.
    size_t shortSongMinWords = 16;
    // "Whole" leaves this many words of either side out of line: a codec's delay or padding,
    // and the alignment radius.
    size_t shortSongSlackWords = 4;
};

enum class OverlapKind : uint8_t {
    TooSmall,   // the rate says nothing
    Ordinary,   // at least minWords compared
    ShortSong,  // a short song and its query, compared whole
};

// What an alignment of a query of queryWords against a song of songWords is, when it spans
// spanWords of both (OverlapAt) and compares comparedWords of them (pairs of repeated words
// left out).
OverlapKind ClassifyOverlap(size_t queryWords, size_t songWords, size_t spanWords, size_t comparedWords,
                            const OverlapParams& params);

// ClassifyOverlap of the alignment at offset (query word i against song word i + offset).
OverlapKind ClassifyOverlapAt(size_t queryWords, size_t songWords, int64_t offset, size_t comparedWords,
                              const OverlapParams& params);

}  // namespace lumoreco::server::matching

#endif
