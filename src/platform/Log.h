// The player's log library as the recognition library calls it.
#ifndef LUMORECO_PLATFORM_LOG_H
#define LUMORECO_PLATFORM_LOG_H

#include <string>

#include "CompanionApi.h"

// Appends one line (time, tag, the formatted text) to the log file named logFile. Never fails
// its caller.
LUMO_COMPANION_API void VQ_Log(const std::string& logFile, int level, const std::string& tag,
                               const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

#endif
