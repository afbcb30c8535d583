#include "service/PartitionService.h"

#include <vector>

#include "protocol/PartitionWire.h"

namespace lumoreco::server {

QueryStatus PartitionService::Answer(const RequestContext& context, std::string_view body, std::string& answer,
                                     QueryStats& stats) {
    answer.clear();
    stats = QueryStats();
    std::vector<std::vector<uint32_t>> fingerprints;
    if (!ParsePartitionRequest(body, maxLines_, fingerprints, stats.failure)) return QueryStatus::Malformed;
    stats.lines = fingerprints.size();
    std::vector<matching::MatchResult> results;
    if (!index_.MatchLocally(context, fingerprints, results)) return QueryStatus::Unsettled;
    PartitionAnswer out;
    out.partition = partition_;
    out.indexedSongs = index_.IndexedSongs();
    for (const matching::MatchResult& r : results) {
        PartitionMatch m;
        m.matched = r.matched;
        m.songId = r.songId;
        m.bitErrorRate = r.bitErrorRate;
        ++(m.matched ? stats.found : stats.unknown);
        out.matches.push_back(m);
    }
    answer = FormatPartitionAnswer(out);
    return QueryStatus::Ok;
}

}  // namespace lumoreco::server
