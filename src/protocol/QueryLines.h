// The two kinds of recognition query: kind 0 carries each file's tags, size, name and signature;
// kind 1 also carries its 256-word fingerprint.
#ifndef LUMORECO_PROTOCOL_QUERY_LINES_H
#define LUMORECO_PROTOCOL_QUERY_LINES_H

#include <cstdint>

#include "protocol/QueryContext.h"
#include "records/RecoItem.h"

namespace lumoreco {

// Sends one kind-0 line per record and parses the answer into the records. Sets *allSettled to
// true when no record is left open (never to false). false when items is null or no body can be
// had; true otherwise, also for count 0 (nothing is sent).
bool QueryBySignature(const QueryContext& context, bool* allSettled, RECO_ITEM* items, int32_t count);

// Runs the engine first when runEngine is true (timed into statistic 1), then sends one kind-1
// line per record and parses the answer into the records. false when items or exchangeFilePath
// is null, the engine run fails, count is 0 or no body can be had.
bool QueryByFingerprint(const QueryContext& context, RECO_ITEM* items, int32_t count,
                        const char* exchangeFilePath, bool runEngine);

}  // namespace lumoreco

#endif
