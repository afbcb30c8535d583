#include "matching/PartitionedDecision.h"

namespace lumoreco::server::matching {

PartitionedDecision DecideOverPartitions(const std::vector<const MatchStages*>& partitions,
                                         const DecisionParams& params) {
    PartitionedDecision out;
    for (const MatchStages* p : partitions) out.decided = MergeCandidateSets(out.decided, p->first);
    out.decision = Decide(out.decided, params);
    if (out.decision.matched) return out;
    // A partition's last set is its first and second votes merged when its search over time
    // scales matched nothing, so over the partitions it is what one index refuses on.
    out.decided = CandidateSet();
    for (const MatchStages* p : partitions) out.decided = MergeCandidateSets(out.decided, p->last);
    out.decision = Decide(out.decided, params);
    return out;
}

}  // namespace lumoreco::server::matching
