// The two kinds of recognition query: kind 0 carries each file's tags, size, name and signature;
// kind 1 also carries its 256-word fingerprint. The builders neither run the engine nor look at
// files: the drivers hand in the fingerprints and the file facts.
#ifndef LUMORECO_PROTOCOL_QUERY_LINES_H
#define LUMORECO_PROTOCOL_QUERY_LINES_H

#include <cstdint>

#include "common/WorkRecord.h"
#include "protocol/AnswerParser.h"
#include "protocol/QueryContext.h"
#include "protocol/QueryTransport.h"
#include "records/FileFacts.h"

namespace lumoreco {

// Both kinds take facts, null or one FileFacts per record (the size a line carries; 0 without),
// and report in *pExchange (when given) what became of the exchange once one was made, and in
// evidence (null, or one per record) the match evidence of each record the answer recognised.

// Sends one kind-0 line per record and parses the answer into the records. Sets *allSettled to
// true when no record is left open (never to false). false when items is null or no body can be
// had; true otherwise, also for count 0 (nothing is sent, *pExchange is not written).
bool QueryBySignature(const QueryContext& context, bool* allSettled, RECO_ITEM* items, const FileFacts* facts,
                      int32_t count, Exchange* pExchange = nullptr, AnswerEvidence* evidence = nullptr);

// Sends one kind-1 line per record, with the fingerprint each record holds, and parses the answer
// into the records. false when items is null, count is not positive or no body can be had.
bool QueryByFingerprint(const QueryContext& context, RECO_ITEM* items, const FileFacts* facts, int32_t count,
                        Exchange* pExchange = nullptr, AnswerEvidence* evidence = nullptr);

}  // namespace lumoreco

#endif
