// What one query needs from the module that runs it: where queries go, the prefix every line
// carries, and the statistics the query records. The drivers hand it in; the protocol layer keeps
// no state of its own.
#ifndef LUMORECO_PROTOCOL_QUERY_CONTEXT_H
#define LUMORECO_PROTOCOL_QUERY_CONTEXT_H

#include <cstdint>
#include <string>

namespace lumoreco {

// The statistics a query records.
struct QueryStatistics {
    int32_t fpTime = 0;        // statistic 1: ms of the last successful engine run
    int32_t answerLength = 0;  // statistic 4: bytes of the last encoded answer
    bool requestSent = false;  // statistic 5: whether the last request went out
};

struct QueryContext {
    const std::string& serverAddress;
    const std::string& queryPrefix;
    QueryStatistics& statistics;
};

}  // namespace lumoreco

#endif
