/*
 * Reads the time-out from the environment on each call, with a fallback for unusable text.
 */
#include "RequestSettings.h"

#include <cerrno>
#include <cstdlib>

namespace lumohttp {

long TotalTimeoutMs() {
    const char* text = std::getenv("LUMORECO_HTTP_TIMEOUT_MS");
    if (text == nullptr || text[0] == '\0') return kTotalTimeoutMs;
    char* end = nullptr;
    // strtol never clears errno, so a stale error would reject a valid number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return kTotalTimeoutMs;
    if (value < 1 || value > kTotalTimeoutMs) return kTotalTimeoutMs;
    return value;
}

}  // namespace lumohttp
