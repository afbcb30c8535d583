// The bounds of one HTTP request.
#ifndef LUMORECO_COMPANIONS_REQUEST_SETTINGS_H
#define LUMORECO_COMPANIONS_REQUEST_SETTINGS_H

namespace lumohttp {

constexpr long kConnectTimeoutMs = 10 * 1000;
constexpr long kTotalTimeoutMs = 60 * 1000;
constexpr long kMaxRedirects = 5;

// The total time-out of the next request: kTotalTimeoutMs, or less when the environment variable
// LUMORECO_HTTP_TIMEOUT_MS holds a whole number from 1 to kTotalTimeoutMs. Tests use it to meet
// a stalled server quickly; it can only shorten the bound, never lift it.
long TotalTimeoutMs();

}  // namespace lumohttp

#endif
