/*
 * Stores a caller's settings in a context and turns the three prefix parts into the query prefix.
 * SetSettings leaves queryPrefix alone, so new parts reach a query only after RebuildQueryPrefix
 * has run.
 */
#include "interface/RecognitionContext.h"

#include <vector>

#include "platform/StringUtility.h"
#include "protocol/InertValue.h"

namespace lumoreco {

void SetSettings(RecognitionContext& context, const char* serverAddress, const char* prefixPart1,
                 const char* prefixPart2, const char* prefixPart3) {
    if (serverAddress == nullptr) return;
    context.serverAddress = serverAddress;
    context.prefixPart1 = prefixPart1 != nullptr ? prefixPart1 : "";
    context.prefixPart2 = prefixPart2 != nullptr ? prefixPart2 : "";
    context.prefixPart3 = prefixPart3 != nullptr ? prefixPart3 : "";
}

void RebuildQueryPrefix(RecognitionContext& context) {
    // Empty parts keep their commas, so "a", "" and "c" join to "a,,c" and each part holds its
    // position.
    const std::string joined = LumoLib::StringUtility::Format(
        "%s,%s,%s", context.prefixPart1.c_str(), context.prefixPart2.c_str(), context.prefixPart3.c_str());
    std::vector<char> inert(InertValueSize(joined.size() + 1));
    const size_t length = MakeInertValue(joined.c_str(), joined.size() + 1, inert.data(), inert.size());
    context.queryPrefix.assign(inert.data(), length);
}

}  // namespace lumoreco
