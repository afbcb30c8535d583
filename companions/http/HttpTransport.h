// One complete HTTP request and its answer, on the calling thread. One implementation per system:
// CurlRequest.cpp (libcurl, Linux) and WinHttpRequest.cpp (WinHTTP, Windows); both keep the
// contract of HttpRequestMgr.h, with the bounds of RequestSettings.h.
#ifndef LUMORECO_COMPANIONS_HTTP_TRANSPORT_H
#define LUMORECO_COMPANIONS_HTTP_TRANSPORT_H

#include <string>

namespace lumohttp {

struct RequestOutcome {
    int error = 0;       // an HttpRequestError; 0 only for a 2xx answer
    std::string answer;  // the answer body when error is 0
};

// Sends body to url (method HTTP_METHOD_POST) or fetches url (HTTP_METHOD_GET) and waits for the
// answer, within the bounds of RequestSettings.h. Safe to call from several threads at once.
// Never throws.
RequestOutcome PerformRequest(const std::string& url, int method, const std::string& body);

}  // namespace lumohttp

#endif
