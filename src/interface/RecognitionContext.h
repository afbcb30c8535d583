// What a line of recognition calls shares: the settings they run with, the statistics they leave
// behind and the numbering of their exchange files. Every driver takes one. The class keeps one
// for all of its calls; the C interface makes one per lumoreco_context. A context serves one call
// at a time; two contexts share nothing and may be used from two threads at once.
#ifndef LUMORECO_INTERFACE_RECOGNITION_CONTEXT_H
#define LUMORECO_INTERFACE_RECOGNITION_CONTEXT_H

#include <cstdint>
#include <string>

#include "protocol/QueryContext.h"

namespace lumoreco {

struct RecognitionContext {
    std::string serverAddress;  // setting 1; the drivers refuse to run while it is empty
    std::string prefixPart1;    // settings 2 to 4, joined by commas into the query prefix
    std::string prefixPart2;
    std::string prefixPart3;
    std::string queryPrefix;  // rebuilt by each driver before its first query

    QueryStatistics statistics;  // statistics 1, 4 and 5, recorded by the runs and queries
    int32_t stat2 = 0;           // statistics 2 and 3: always 0
    int32_t stat3 = 0;

    int32_t batchFileCounter = 0;   // number of the next batch exchange file
    int32_t singleFileCounter = 0;  // number of the next single-file exchange file

    // The context of the next query: these settings and statistics.
    QueryContext Query() { return {serverAddress, queryPrefix, statistics}; }
};

// Stores the settings: nothing changes for a null address; a null prefix part stands for "".
void SetSettings(RecognitionContext& context, const char* serverAddress, const char* prefixPart1,
                 const char* prefixPart2, const char* prefixPart3);

// The query prefix of the next queries: settings 2 to 4 joined by commas, in the inert form that
// file values take in a line (protocol/InertValue.h), so a caller's text cannot end a line or open
// a field either.
void RebuildQueryPrefix(RecognitionContext& context);

}  // namespace lumoreco

#endif
