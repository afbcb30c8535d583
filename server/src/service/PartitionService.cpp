#include "service/PartitionService.h"

#include <vector>

#include "service/PartitionedSearch.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

QueryStatus PartitionService::Answer(const RequestContext& context, std::string_view body,
                                     std::string& answer, QueryStats& stats) {
    answer.clear();
    stats = QueryStats();
    std::vector<PartitionQuery> queries;
    if (!ParsePartitionRequest(body, maxLines_, queries, stats.failure)) return QueryStatus::Malformed;
    stats.lines = queries.size();
    std::shared_ptr<const matching::FingerprintIndex> index;
    if (!queries.empty()) {
        index_.RefreshIndex();
        index = index_.WaitForIndex(context);
        if (!index) return QueryStatus::Unsettled;
    }
    PartitionAnswer out;
    out.partition = partition_;
    out.indexedSongs = index_.IndexedSongs();
    for (const PartitionQuery& q : queries) {
        if (context.Expired()) return QueryStatus::Unsettled;
        // The front decides, over every partition's songs; this partition only finds candidates.
        out.lines.push_back(AnswerPartitionQuery(*index, q));
    }
    // A lookup that read a song whose words do not match their sum found the index file
    // damaged: none of its answers is sent; the index built in its place answers them again.
    if (index && index->Damaged()) {
        if (!index_.WaitForIndex(context, index.get())) return QueryStatus::Unsettled;
        return Answer(context, body, answer, stats);
    }
    answer = FormatPartitionAnswer(out);
    return QueryStatus::Ok;
}

}  // namespace lumoreco::server
