#include "interface/DriverSupport.h"

#include <cstdio>

#include "interface/ModuleState.h"
#include "platform/Log.h"
#include "platform/Os.h"
#include "platform/StringUtility.h"
#include "records/TextCopy.h"

namespace lumoreco {

// The marker is the format itself, with no further arguments; markers hold no conversion.
void LogMarker(const char* marker) { VQ_Log("logreco.txt", 1, "In RecoSongs", marker); }

void RebuildQueryPrefix() {
    auto& m = Module();
    m.queryPrefix = LumoLib::StringUtility::Format("%s,%s,%s", m.prefixPart1.c_str(), m.prefixPart2.c_str(),
                                                   m.prefixPart3.c_str());
}

void MakeExchangeFilePath(char (&path)[kExchangePathSize], int32_t& counter) {
    char folder[kExchangePathSize];
    const bool haveFolder = os::GetTempFolder(folder, sizeof folder);
    const int32_t number = counter;
    counter = number + 1;
    if (!haveFolder) {
        path[0] = '\0';
        return;
    }
    // A longer path is cut to the buffer, as every bounded format of the library is.
    FormatBounded(path, kExchangePathSize, "%sfp%d", folder, number);
}

}  // namespace lumoreco
