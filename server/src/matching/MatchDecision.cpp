/*
 * Turns the measured error rates of a lookup's best candidate into a verdict, a score and a
 * reason. Decide first settles what the rate alone can settle; only rates between clearRate and
 * maxRate go on to the contrast with the chance level, then to the coverage of blocks.
 */
#include "matching/MatchDecision.h"

#include <algorithm>

namespace lumoreco::server::matching {

const char* ReasonName(MatchReason reason) {
    switch (reason) {
        case MatchReason::NoQuery:
            return "no-query";
        case MatchReason::LowInformation:
            return "low-information";
        case MatchReason::NoCandidate:
            return "no-candidate";
        case MatchReason::Clear:
            return "clear";
        case MatchReason::Consistent:
            return "consistent";
        case MatchReason::TooManyErrors:
            return "too-many-errors";
        case MatchReason::NotDistinct:
            return "not-distinct";
        case MatchReason::Partial:
            return "partial";
    }
    return "?";
}

// Takes the minimum, so a cap can tighten the limits but not loosen them. A cap of 0.10 brings all
// three defaults to 0.10, which leaves no rates between clearRate and maxRate.
void DecisionParams::CapRate(double rate) {
    maxRate = std::min(maxRate, rate);
    clearRate = std::min(clearRate, rate);
    shortSongRate = std::min(shortSongRate, rate);
}

double ChanceRate(const CandidateSet& candidates, const DecisionParams& params) {
    double chance = 1.0;
    if (params.chanceFromOffAlignment) chance = std::min(chance, candidates.best.offAlignmentRate);
    if (params.chanceFromOtherSongs) chance = std::min(chance, candidates.otherSongRate);
    return chance;
}

double BlockCoverage(const CandidateEvidence& evidence, double level) {
    // No blocks means no evidence: 0 avoids dividing by zero and fails any positive minCoverage.
    if (evidence.blockRates.empty()) return 0.0;
    size_t below = 0;
    for (const float rate : evidence.blockRates) below += rate <= level ? 1 : 0;
    return static_cast<double>(below) / static_cast<double>(evidence.blockRates.size());
}

Decision Decide(const CandidateSet& candidates, const DecisionParams& params) {
    Decision d;
    if (!candidates.any) {
        d.reason = MatchReason::NoCandidate;
        return d;
    }
    const double rate = candidates.best.bitErrorRate;
    const double chance = ChanceRate(candidates, params);
    // A rate of 0.24 against a chance of 0.40 scores 0.4. The clamp holds a rate above chance at
    // 0, and a chance of 0 is not divided by.
    d.score = chance > 0 ? std::clamp(1.0 - rate / chance, 0.0, 1.0) : 0.0;
    // Comes before the general limits, so a short song is held to shortSongRate alone.
    if (candidates.best.shortSong) {
        d.matched = rate <= params.shortSongRate;
        d.reason = d.matched ? MatchReason::Clear : MatchReason::TooManyErrors;
        return d;
    }
    if (rate > params.maxRate) {
        d.reason = MatchReason::TooManyErrors;
        return d;
    }
    if (rate <= params.clearRate) {
        d.matched = true;
        d.reason = MatchReason::Clear;
        return d;
    }
    // With the defaults, a rate of 0.30 against a chance of 0.33 stops here: 0.03 is less than
    // 0.05.
    if (chance - rate < params.minContrast) {
        d.reason = MatchReason::NotDistinct;
        return d;
    }
    // Measured against the chance level, not the candidate's own rate: 5 of 8 blocks at or below
    // it give 0.625, short of 0.75, while 6 of 8 just pass.
    if (BlockCoverage(candidates.best, chance) < params.minCoverage) {
        d.reason = MatchReason::Partial;
        return d;
    }
    d.matched = true;
    d.reason = MatchReason::Consistent;
    return d;
}

}  // namespace lumoreco::server::matching
