#include "service/PartitionService.h"

#include <vector>

#include "matching/MatchDecision.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

QueryStatus PartitionService::Answer(const RequestContext& context, std::string_view body,
                                     std::string& answer, QueryStats& stats) {
    answer.clear();
    stats = QueryStats();
    std::vector<std::vector<uint32_t>> fingerprints;
    if (!ParsePartitionRequest(body, maxLines_, fingerprints, stats.failure)) return QueryStatus::Malformed;
    stats.lines = fingerprints.size();
    std::vector<matching::MatchResult> results;
    std::vector<matching::MatchStages> stages;
    if (!index_.MatchLocally(context, fingerprints, results, &stages)) return QueryStatus::Unsettled;
    PartitionAnswer out;
    out.partition = partition_;
    out.indexedSongs = index_.IndexedSongs();
    for (size_t n = 0; n < results.size(); ++n) {
        const matching::MatchResult& r = results[n];
        // The request log shows how this partition's matcher decided each fingerprint among its
        // own songs; the front's decision over all of them may differ.
        stats.decisions.push_back(
            LineDecision{n, r.matched, r.overlapWords > 0 ? r.songId : 0, r.score, r.bitErrorRate, r.reason});
        PartitionMatch m;
        m.matched = r.matched;
        m.songId = r.songId;
        m.bitErrorRate = r.bitErrorRate;
        m.score = r.score;
        m.reason = matching::ReasonName(r.reason);
        // The front decides from the candidate sets, against every partition's songs.
        m.staged = true;
        m.stages = std::move(stages[n]);
        ++(m.matched ? stats.found : stats.unknown);
        out.matches.push_back(m);
    }
    answer = FormatPartitionAnswer(out);
    return QueryStatus::Ok;
}

}  // namespace lumoreco::server
