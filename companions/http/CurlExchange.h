// One complete HTTP exchange over libcurl, on the calling thread.
#ifndef LUMORECO_COMPANIONS_CURL_EXCHANGE_H
#define LUMORECO_COMPANIONS_CURL_EXCHANGE_H

#include <string>

namespace lumohttp {

struct ExchangeOutcome {
    int error = 0;       // an HttpRequestError; 0 only for a 2xx answer
    std::string answer;  // the answer body when error is 0
};

// Sends body to url (method HTTP_METHOD_POST) or fetches url (HTTP_METHOD_GET) and waits for the
// answer, within the bounds of ExchangeSettings.h. Never throws.
ExchangeOutcome PerformExchange(const std::string& url, int method, const std::string& body);

}  // namespace lumohttp

#endif
