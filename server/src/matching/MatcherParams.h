// The knobs of the fingerprint matcher. The defaults are the values measured with
// bench/server (see server/README.md, "Matching"); tests and the benchmark set others.
#ifndef LUMORECO_SERVER_MATCHING_MATCHER_PARAMS_H
#define LUMORECO_SERVER_MATCHING_MATCHER_PARAMS_H

#include <cstddef>
#include <cstdint>

#include "matching/InformationRule.h"

namespace lumoreco::server::matching {

struct MatcherParams {
    // The index key is the top keyBits bits of a word. Dropping the lowest bits lets a word that
    // a lossy re-encode disturbed in its least stable bits still find its posting.
    unsigned keyBits = 28;

    // When the vote on whole keys finds no match, a second vote looks up the top coarseKeyBits
    // bits of every query word and every variant of them with one bit flipped (0: no second
    // vote). Noise and compression can leave no word whose top keyBits bits are intact: on real
    // music (bench/quality) compression left true matches at a bit error rate of 0.16 with not
    // one identical word, which only this vote finds. 22 bits found all that 18 to 26 found
    // there; at 100k songs a lookup that takes this vote costs about 15 ms (20 bits: 40 ms).
    unsigned coarseKeyBits = 22;

    // A key with more postings than this says little about which song it is (silence, steady
    // tones) and costs a lot to walk; it is left out of the vote.
    size_t maxPostingsPerKey = 4096;

    // Votes are counted per song and offset; these many best (song, offset) pairs are scored.
    size_t candidates = 8;

    // A pair needs at least this many agreeing keys to be scored at all.
    uint32_t minVotes = 2;

    // Offsets within this distance of a voted one are scored as well: a codec delay moves the
    // audio by a fraction of a frame, which can put the best alignment one word away.
    int alignRadius = 1;

    // The aligned overlap must hold at least this many words; below it a low error rate is
    // chance.
    size_t minOverlapWords = 64;

    // Bit error rate over the aligned overlap at or below which a pair is a match. Measured on
    // real music under 18 kinds of degradation (bench/quality): true matches at 0.157 and below
    // (10 dB noise, compression; only extreme pumping compression goes beyond, for 2 of 25
    // songs); the best wrong candidate at 0.184 and above (an excerpt of a short piece against a
    // longer one that shares its theme); files that are not in the catalogue at 0.232 and above.
    // 0.17 sits in that gap.
    double maxBitErrorRate = 0.17;

    // What a fingerprint must carry to take part at all (silence, steady tones never match).
    InformationParams information;
};

}  // namespace lumoreco::server::matching

#endif
