// Whether the best candidate of a lookup is the song the query was taken from.
//
// A single bit error rate cannot tell heavy noise from shared material: a song under noise at
// 5 dB compares at 0.3 against its own fingerprint, while a short piece that shares a theme with
// a longer one compares at 0.2 with it. What tells them apart is where the errors are and how
// the rate stands against what the query gives anything else:
// - a true match is low over (nearly) every block of the overlap; shared material is low in the
//   blocks it shares and at chance level in the others;
// - a true match is clearly lower than the same song a few words out of line, and than the best
//   other song; a quiet or repetitive query that sits low against everything is not.
// The rule and the measurements behind its numbers are in server/README.md ("Matching").
#ifndef LUMORECO_SERVER_MATCHING_MATCH_DECISION_H
#define LUMORECO_SERVER_MATCHING_MATCH_DECISION_H

#include <cstdint>

#include "matching/CandidateEvidence.h"

namespace lumoreco::server::matching {

enum class MatchReason : uint8_t {
    NoQuery,         // no words to match, or the index is not ready
    LowInformation,  // the query carries too little information (InformationRule.h)
    NoCandidate,     // no candidate with the least overlap
    Clear,           // matched: a low rate
    Consistent,      // matched: a moderate rate, well below chance over most of the overlap
    TooManyErrors,   // not matched: the rate is above what any match reaches
    NotDistinct,     // not matched: hardly lower than other alignments or other songs
    Partial,         // not matched: below chance over part of the overlap only (shared material)
};

// A short word for the request log.
const char* ReasonName(MatchReason reason);

// Numbers measured on real music (bench/quality, 157 songs under 25 kinds of degradation, 264
// files that are not in the catalogue); bench/quality/README.md has the figures.
struct DecisionParams {
    // At or below this rate over the overlap a candidate matches without further evidence: no
    // file outside the catalogue came below 0.21 (but two renderings of one piece compare at
    // 0.156 evenly, which nothing here tells from a copy under noise).
    double clearRate = 0.17;
    // Above this rate nothing matches: unrelated music reaches 0.32 against the best of many
    // alignments and songs.
    double maxRate = 0.32;
    // Between the two, the candidate's rate must be this much below the chance level of the
    // query: the lower of the same song out of line and the best other song. True matches
    // under noise stand 0.07 and more below it (nine in ten; the median 0.15); unrelated
    // candidates at most 0.024.
    double minContrast = 0.05;
    // ... and at least this share of the overlap's blocks must each be at or below the chance
    // level: a query that agrees with a song over only part of its length shares material
    // with it (a theme, a loop) and is not taken from it.
    double minCoverage = 0.75;
    // A short song compared whole (OverlapRule.h) matches at or below this rate and not above:
    // its few words leave no room for the evidence of blocks and alignments.
    double shortSongRate = 0.12;
    // Which rates make the chance level (both by default; the benchmark switches one off to
    // measure what each adds).
    bool chanceFromOffAlignment = true;
    bool chanceFromOtherSongs = true;

    // Lets nothing above `rate` match (the server's --max-ber).
    void CapRate(double rate);
};

struct Decision {
    bool matched = false;
    // How far the candidate stands from the query's chance level, 0 to 1: 1 - rate / chance.
    // An exact copy scores 1, an unrelated song about 0, the least accepted contrast about 0.15.
    // Without evidence (a clear match, or a rate above the highest) the chance level is the best
    // other song's rate alone, or 1.
    double score = 0.0;
    MatchReason reason = MatchReason::NoQuery;
};

// The lower of the rates the query gives things it was not taken from (1.0 when none).
double ChanceRate(const CandidateSet& candidates, const DecisionParams& params);

// Share of the best candidate's blocks whose rate is at or below `level`.
double BlockCoverage(const CandidateEvidence& evidence, double level);

// The decision on the best candidate. Its evidence (MeasureEvidence) must be filled when its
// rate lies above params.clearRate and at or below params.maxRate.
Decision Decide(const CandidateSet& candidates, const DecisionParams& params);

}  // namespace lumoreco::server::matching

#endif
