// The knobs of the fingerprint matcher. The defaults are the values measured with
// bench/server (see server/README.md, "Matching"); tests and the benchmark set others.
#ifndef LUMORECO_SERVER_MATCHING_MATCHER_PARAMS_H
#define LUMORECO_SERVER_MATCHING_MATCHER_PARAMS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/InformationRule.h"
#include "matching/MatchDecision.h"
#include "matching/OverlapRule.h"

namespace lumoreco::server::matching {

// The bucket table holds 2^keyBits entries of 4 bytes: 1 GiB at this width, enough for a few
// billion postings (about 4.5 million songs) per index part.
constexpr unsigned kMaxIndexKeyBits = 28;

struct MatcherParams {
    // The index key is the top bits of a word, as many as make an index bucket hold about
    // bucketPostings postings on average, but at least minKeyBits and at most maxKeyBits. Dropping
    // the lowest bits lets a word that a lossy re-encode disturbed in its least stable bits still
    // find its posting; a key that widens with the catalogue keeps the postings a lookup walks,
    // and so its cost, nearly the same from a thousand songs to millions (bench/server). Real
    // music (bench/quality) was recognised alike with keys from 18 to 26 bits.
    unsigned minKeyBits = 22;
    unsigned maxKeyBits = 28;  // at most kMaxIndexKeyBits
    double bucketPostings = 16;

    // When the vote on whole keys finds no match, a second vote also looks up every key one bit
    // away from each query word's. Noise and compression can leave no word whose key bits are
    // intact: on real music (bench/quality) compression left true matches at a bit error rate of
    // 0.16 with not one identical word, which only this vote finds.
    bool secondVote = true;

    // A key with more postings than this says little about which song it is (silence, steady
    // tones) and costs a lot to walk; the index does not keep its postings.
    size_t maxPostingsPerKey = 4096;

    // The postings one vote may walk, as a multiple of what its probes hold on average (at least
    // one posting a probe). An ordinary query walks about one such share; a query whose words
    // crowd into a few full buckets (the same key thousands of times) would walk far more. Past
    // the budget the vote walks the smallest buckets first, which are also the ones that say
    // most about the song, so the budget costs an ordinary query nothing.
    double postingBudget = 4;

    // When neither vote finds a match, the query is read again at each of these time scales
    // (TimeScale.h) and voted on once more, on whole keys: a song played 2% fast drifts one word
    // from its alignment every 50 words, so at its own scale no single offset lines the whole
    // query up. Speed (resampled: pitch as well) and tempo changes of a few percent are the
    // radio's and the DJ's.
    std::vector<double> timeScales = {0.98, 1.02, 0.96, 1.04, 0.97, 1.03, 0.99, 1.01};
    // Whether the votes at other time scales also probe the keys one bit away (costly: one such
    // vote is most of an unknown query's time).
    bool wideVoteAtScales = false;
    // The best-voted alignments scored at each of those scales: the song a rescaled query lines
    // up with again leads its vote, and each one scored reads a song from the file.
    size_t candidatesAtScales = 3;
    // A query played a few percent fast or slow and so also higher or lower (resampled) keeps
    // few whole keys, and those few agree on no single alignment: at 4% they drift over ten
    // words of a 256-word query. With driftCandidates above 0 the wide vote's votes are also
    // counted in windows of 2^driftWindowBits neighbouring alignments (DriftingWindows), and the
    // songs of the driftCandidates windows with the most votes (at least minDriftVotes) are
    // aligned again at every time scale as well. Off by default: at a million songs 16 windows
    // cost an unknown lookup 3 to 4 times its processor time at p99 (bench/quality/README.md), and
    // a front over partitions does not yet see each partition's windows, so it would answer
    // otherwise than one index.
    unsigned driftWindowBits = 5;
    uint32_t minDriftVotes = 3;
    size_t driftCandidates = 0;

    // Votes are counted per song and offset; these many best (song, offset) pairs are scored.
    size_t candidates = 8;

    // A pair needs at least this many agreeing keys to be scored at all.
    uint32_t minVotes = 2;

    // Offsets within this distance of a voted one are scored as well: a codec delay moves the
    // audio by a fraction of a frame, which can put the best alignment one word away.
    int alignRadius = 1;

    // What an aligned overlap must hold: 64 words, or a short song compared whole
    // (OverlapRule.h).
    OverlapParams overlap;

    // Whether the best candidate matches (MatchDecision.h).
    DecisionParams decision;

    // What a fingerprint must carry to take part at all (silence, steady tones never match).
    InformationParams information;
};

}  // namespace lumoreco::server::matching

#endif
