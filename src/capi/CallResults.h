// The recognition calls of the C interface on one context: arguments checked, lists split to what
// the server takes, every file's record filled from what the drivers report.
#ifndef LUMORECO_CAPI_CALL_RESULTS_H
#define LUMORECO_CAPI_CALL_RESULTS_H

#include <cstddef>
#include <cstdint>

#include "interface/RecognitionContext.h"
#include "lumoreco.h"

namespace lumoreco::capi {

// Whether result_size is one the interface knows.
bool IsKnownResultSize(size_t size);

// lumoreco_identify on context; the arguments are checked.
int IdentifyBatch(RecognitionContext& context, const char* const* paths, size_t count, void* results,
                  size_t resultSize);

// lumoreco_identify_fingerprint on context; the arguments are checked.
int IdentifyOne(RecognitionContext& context, const char* path, const uint32_t* fingerprint, bool runEngine,
                lumoreco_result* result, size_t resultSize);

// lumoreco_context_identify_fingerprints on context; the arguments are checked.
int IdentifyStored(RecognitionContext& context, const char* const* paths, const uint32_t* fingerprints,
                   size_t count, void* results, size_t resultSize);

}  // namespace lumoreco::capi

#endif
