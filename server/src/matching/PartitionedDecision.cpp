/*
 * Steers one query's lookup from stage to stage on the answers of all partitions.
 * StartPartitionedLookup comes first; the caller then gathers what lookup.next asks for and hands
 * it to TakeVotes or TakeScales until next is Done. The lookup carries the state between the
 * calls: the first vote is kept for the merge with the wide one, and the voted songs for the
 * search over time scales.
 */
#include "matching/PartitionedDecision.h"

#include <algorithm>

#include "matching/FingerprintIndex.h"
#include "matching/InformationRule.h"

namespace lumoreco::server::matching {

namespace {

// One index's vote over all the partitions' songs keeps the best-ranked `keep` of all their
// kept alignments, each partition's in its own order (a tie goes to the lower partition).
CandidateSet Merged(const std::vector<const std::vector<ScoredAlignment>*>& partitions, size_t keep) {
    std::vector<ScoredAlignment> all;
    for (const auto* p : partitions) all.insert(all.end(), p->begin(), p->end());
    // Ties keep partition order only because the sort is stable and the lists were appended in
    // that order.
    std::stable_sort(all.begin(), all.end(), RanksBefore);
    if (all.size() > keep) all.resize(keep);
    return SetOfAlignments(all);
}

}  // namespace

PartitionedLookup StartPartitionedLookup(const uint32_t* words, size_t count, const MatcherParams& params) {
    PartitionedLookup lookup;
    // When QueryWords leaves nothing of the query, the decision keeps its default reason.
    count = FingerprintIndex::QueryWords(words, count);
    if (count == 0) {
        lookup.next = LookupStage::Done;
    } else if (!QueryCarriesInformation(words, count, params.information)) {
        lookup.decision.reason = MatchReason::LowInformation;
        lookup.next = LookupStage::Done;
    }
    return lookup;
}

void TakeVotes(PartitionedLookup& lookup, const std::vector<const std::vector<ScoredAlignment>*>& partitions,
               const MatcherParams& params) {
    const CandidateSet vote = Merged(partitions, params.candidates);
    if (lookup.next == LookupStage::FirstVote) {
        lookup.first = vote;
        lookup.decided = vote;
        lookup.voted = VotedAtOwnScale(vote, CandidateSet());
    } else {
        lookup.voted = VotedAtOwnScale(lookup.first, vote);
        // Added up from the two votes themselves, and written over whatever count the merged set
        // carries.
        const size_t walked = lookup.first.postingsWalked + vote.postingsWalked;
        lookup.decided = MergeCandidateSets(lookup.first, vote);
        lookup.decided.postingsWalked = walked;
    }
    lookup.decision = Decide(lookup.decided, params.decision);
    // A match ends the lookup. Without one, the wide vote can follow only the first vote, so it
    // runs at most once, and the time scales come last.
    if (lookup.decision.matched)
        lookup.next = LookupStage::Done;
    else if (lookup.next == LookupStage::FirstVote && params.secondVote)
        lookup.next = LookupStage::WideVote;
    else
        lookup.next = params.timeScales.empty() ? LookupStage::Done : LookupStage::TimeScales;
}

void TakeScales(PartitionedLookup& lookup, const std::vector<const std::vector<ScaleSets>*>& partitions,
                const MatcherParams& params) {
    std::vector<ScaleSets> scales(params.timeScales.size());
    for (size_t s = 0; s < scales.size(); ++s) {
        // One default set per voted song, to merge the partitions' sets into. Each partition must
        // bring an entry for every scale and, in it, a realigned set for every voted song, as
        // neither index is checked below.
        scales[s].realigned.resize(lookup.voted.size());
        std::vector<const std::vector<ScoredAlignment>*> votes;
        for (const std::vector<ScaleSets>* p : partitions) {
            const ScaleSets& at = (*p)[s];
            votes.push_back(&at.votedAlignments);
            // Only the partition holding a voted song aligns it again.
            for (size_t k = 0; k < scales[s].realigned.size(); ++k)
                scales[s].realigned[k] = MergeCandidateSets(scales[s].realigned[k], at.realigned[k]);
        }
        scales[s].voted = Merged(votes, params.candidatesAtScales);
    }
    ChooseAtScales(scales, lookup.voted, params.decision, lookup.decided, lookup.decision);
    lookup.next = LookupStage::Done;
}

}  // namespace lumoreco::server::matching
