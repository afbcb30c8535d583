// One request over a fresh curl easy handle. A new handle per request keeps concurrent requests
// from different threads apart without any lock: curl handles must not be shared between
// threads, and a recognition query is rare enough that connection reuse buys nothing.
#include <curl/curl.h>

#include "HttpRequestMgr.h"
#include "HttpTransport.h"
#include "RequestSettings.h"
#include "UrlCheck.h"

namespace lumohttp {

namespace {

// Where the answer body goes while it arrives. Bodies of answers outside 2xx are not kept: only
// their status is reported, so an error page costs no memory.
struct AnswerSink {
    CURL* handle = nullptr;
    std::string body;
    bool tooLarge = false;
    bool noMemory = false;
};

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

size_t OnAnswerBytes(char* data, size_t size, size_t count, void* user) {
    AnswerSink* sink = static_cast<AnswerSink*>(user);
    const size_t length = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccessStatus(status)) return length;
    // The declared length is checked by CURLOPT_MAXFILESIZE before any byte arrives; this check
    // covers answers without one (chunked, or ended by closing the connection).
    if (length > static_cast<size_t>(HTTP_MAX_ANSWER_BYTES) - sink->body.size()) {
        sink->tooLarge = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    try {
        sink->body.append(data, length);
    } catch (...) {
        sink->noMemory = true;
        return 0;
    }
    return length;
}

int MapCurlError(CURLcode code, const AnswerSink& sink) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return HTTP_ERROR_BAD_SCHEME;  // also a redirect to a scheme outside http, https
        case CURLE_URL_MALFORMAT:
            return HTTP_ERROR_BAD_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HTTP_ERROR_RESOLVE;
        case CURLE_COULDNT_CONNECT:
            return HTTP_ERROR_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return HTTP_ERROR_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
            return HTTP_ERROR_TLS;
        case CURLE_FILESIZE_EXCEEDED:
            return HTTP_ERROR_TOO_LARGE;
        case CURLE_OUT_OF_MEMORY:
            return HTTP_ERROR_NO_MEMORY;
        case CURLE_WRITE_ERROR:
            if (sink.tooLarge) return HTTP_ERROR_TOO_LARGE;
            if (sink.noMemory) return HTTP_ERROR_NO_MEMORY;
            return HTTP_ERROR_TRANSFER;
        default:
            return HTTP_ERROR_TRANSFER;
    }
}

// Owns what one request obtained from curl.
class EasyHandle {
public:
    EasyHandle() : handle_(curl_easy_init()) {}
    ~EasyHandle() {
        curl_slist_free_all(headers_);
        if (handle_ != nullptr) curl_easy_cleanup(handle_);
    }
    EasyHandle(const EasyHandle&) = delete;
    EasyHandle& operator=(const EasyHandle&) = delete;

    CURL* get() const { return handle_; }

    // false when curl could not take the header (out of memory).
    bool AddHeader(const char* line) {
        curl_slist* grown = curl_slist_append(headers_, line);
        if (grown == nullptr) return false;
        headers_ = grown;
        return true;
    }
    curl_slist* headers() const { return headers_; }

private:
    CURL* handle_;
    curl_slist* headers_ = nullptr;
};

// Every option whose setting fails matters (the bounds and the scheme limits most of all), so a
// failure to set one ends the request before it starts.
bool Configure(EasyHandle& easy, const std::string& url, int method, const std::string& body,
               AnswerSink& sink) {
    CURL* h = easy.get();
    const long totalMs = TotalTimeoutMs();
    const long connectMs = kConnectTimeoutMs < totalMs ? kConnectTimeoutMs : totalMs;
    bool ok = curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
    // A server that moved answers 301 or 302; the query must reach it as a POST again.
    ok = ok && curl_easy_setopt(h, CURLOPT_POSTREDIR,
                                static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302)) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(HTTP_MAX_ANSWER_BYTES)) == CURLE_OK;
    // Signals would be process-wide; time-outs without them keep the player's handlers alone.
    ok = ok && curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_USERAGENT, "LumoHttpRequestMgr/1") == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnAnswerBytes) == CURLE_OK;
    ok = ok && curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (method == HTTP_METHOD_POST) {
        // text/plain keeps "+" in the base64 body; form encoding would read it as a blank. No
        // "Expect: 100-continue": a large query would wait for an interim answer first.
        ok = ok && easy.AddHeader("Content-Type: text/plain") && easy.AddHeader("Expect:");
        ok = ok && curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers()) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
                       CURLE_OK;
        ok = ok && curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
    } else {
        ok = ok && curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    return ok;
}

}  // namespace

RequestOutcome PerformRequest(const std::string& url, int method, const std::string& body) {
    // curl's global state is set up once, before the first handle, whichever thread comes first.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    RequestOutcome outcome;
    if (!initialised) {
        outcome.error = HTTP_ERROR_NO_MEMORY;
        return outcome;
    }
    try {
        outcome.error = CheckUrl(url);
        if (outcome.error != HTTP_ERROR_NONE) return outcome;

        EasyHandle easy;
        if (easy.get() == nullptr) {
            outcome.error = HTTP_ERROR_NO_MEMORY;
            return outcome;
        }
        AnswerSink sink;
        sink.handle = easy.get();
        if (!Configure(easy, url, method, body, sink)) {
            outcome.error = HTTP_ERROR_NO_MEMORY;
            return outcome;
        }
        const CURLcode code = curl_easy_perform(easy.get());
        if (code != CURLE_OK) {
            outcome.error = MapCurlError(code, sink);
            return outcome;
        }
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (!IsSuccessStatus(status)) {
            outcome.error = HTTP_ERROR_STATUS_BASE + static_cast<int>(status);
            return outcome;
        }
        outcome.answer = std::move(sink.body);
        outcome.error = HTTP_ERROR_NONE;
    } catch (...) {
        outcome.answer.clear();
        outcome.error = HTTP_ERROR_NO_MEMORY;
    }
    return outcome;
}

}  // namespace lumohttp
