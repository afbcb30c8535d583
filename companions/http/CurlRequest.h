// One complete HTTP request over libcurl, on the calling thread.
#ifndef LUMORECO_COMPANIONS_CURL_REQUEST_H
#define LUMORECO_COMPANIONS_CURL_REQUEST_H

#include <string>

namespace lumohttp {

struct RequestOutcome {
    int error = 0;       // an HttpRequestError; 0 only for a 2xx answer
    std::string answer;  // the answer body when error is 0
};

// Sends body to url (method HTTP_METHOD_POST) or fetches url (HTTP_METHOD_GET) and waits for the
// answer, within the bounds of RequestSettings.h. Never throws.
RequestOutcome PerformRequest(const std::string& url, int method, const std::string& body);

}  // namespace lumohttp

#endif
