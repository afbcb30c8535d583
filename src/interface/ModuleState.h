// The values every operation of the library shares, created when the library is loaded. There is
// no lock: recognition calls are not to overlap.
#ifndef LUMORECO_INTERFACE_MODULE_STATE_H
#define LUMORECO_INTERFACE_MODULE_STATE_H

#include <cstdint>
#include <string>

#include "protocol/QueryContext.h"

namespace lumoreco {

struct ModuleState {
    std::string serverAddress;  // setting 1; the drivers refuse to run while it is empty
    std::string prefixPart1;    // settings 2 to 4, joined by commas into the query prefix
    std::string prefixPart2;
    std::string prefixPart3;
    std::string queryPrefix;  // rebuilt by each driver before its first query

    QueryStatistics statistics;  // statistics 1, 4 and 5, recorded by the queries
    int32_t stat2 = 0;           // statistics 2 and 3: always 0
    int32_t stat3 = 0;

    int32_t batchFileCounter = 0;   // number of the next batch exchange file
    int32_t singleFileCounter = 0;  // number of the next single-file exchange file

    // The context of the next query: these settings and statistics.
    QueryContext Query() { return {serverAddress, queryPrefix, statistics}; }
};

// The module's one set of values.
ModuleState& Module();

}  // namespace lumoreco

#endif
