#include "UrlCheck.h"

#include <curl/curl.h>

#include <cstring>

#include "HttpRequestMgr.h"

namespace lumohttp {

int CheckUrl(const std::string& url) {
    if (url.empty() || url.find('\0') != std::string::npos) return HTTP_ERROR_BAD_URL;
    CURLU* parsed = curl_url();
    if (parsed == nullptr) return HTTP_ERROR_NO_MEMORY;
    int verdict = HTTP_ERROR_BAD_URL;
    // Any scheme is parsed, so that a foreign one is told apart from a malformed address.
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* scheme = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
            // curl reports the scheme in lower case.
            const bool web = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
            verdict = web ? HTTP_ERROR_NONE : HTTP_ERROR_BAD_SCHEME;
        }
        curl_free(scheme);
    }
    curl_url_cleanup(parsed);
    return verdict;
}

}  // namespace lumohttp
