// The player's HTTP request manager as the recognition library calls it.
//
// The virtual slots keep this order: StartRequest, two operations the recognition library never
// calls, GetRequestResult, CloseRequest.
#ifndef LUMORECO_PLATFORM_HTTP_REQUEST_MGR_H
#define LUMORECO_PLATFORM_HTTP_REQUEST_MGR_H

#include <cstdint>
#include <string>

#include "CompanionApi.h"

// What StartRequest's second argument selects.
enum : int { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1 };

// The error codes that StartRequest and GetRequestResult write to *pError.
enum HttpRequestError : int {
    HTTP_ERROR_NONE = 0,              // the exchange ended with a 2xx answer
    HTTP_ERROR_BAD_ARGUMENT = 1,      // a null out pointer or an unknown method
    HTTP_ERROR_BAD_URL = 2,           // the address is not a well-formed absolute URL
    HTTP_ERROR_BAD_SCHEME = 3,        // a scheme other than http or https, also on a redirect
    HTTP_ERROR_RESOLVE = 4,           // the host name could not be resolved
    HTTP_ERROR_CONNECT = 5,           // no connection: refused, unreachable
    HTTP_ERROR_TIMEOUT = 6,           // the connect or the total time-out ran out
    HTTP_ERROR_TLS = 7,               // TLS handshake failed or the peer could not be verified
    HTTP_ERROR_TOO_LARGE = 8,         // the answer is larger than HTTP_MAX_ANSWER_BYTES
    HTTP_ERROR_TRANSFER = 9,          // any other failure of the exchange (cut connection,
                                      // malformed answer, too many redirects)
    HTTP_ERROR_NO_MEMORY = 10,        // out of memory
    HTTP_ERROR_UNKNOWN_REQUEST = 11,  // no request has this identifier (never made, or closed)
    HTTP_ERROR_STATUS_BASE = 1000     // the server answered with a status outside 2xx: the code
                                      // is 1000 + that status (1404, 1500, ...)
};

// The largest answer body that is accepted; a larger one is refused, not buffered.
enum : int { HTTP_MAX_ANSWER_BYTES = 16 * 1024 * 1024 };

class LUMO_COMPANION_API HttpRequestMgr {
public:
    // Makes the whole exchange with url (body as the request body for a POST) and keeps its
    // outcome under a new *pRequestId. Non-zero with *pError == 0: the answer can be fetched.
    //
    // The Linux request manager: method HTTP_METHOD_POST sends body with "Content-Type:
    // text/plain", HTTP_METHOD_GET sends no body; flags are reserved and ignored. Only http and
    // https addresses are followed, redirects included (at most 5; a 301 or 302 repeats the
    // POST). TLS peers and host names are verified. Every exchange is bounded by a connect
    // time-out of 10 s and a total time-out of 60 s; the environment variable
    // LUMORECO_HTTP_TIMEOUT_MS (1 to 60000) lowers the total time-out, for tests and operators.
    // The call blocks until the exchange is over. Only an exchange that ends with a 2xx answer is
    // kept: then the result is non-zero, *pError is 0 and *pRequestId is a new non-zero
    // identifier; otherwise the result is 0, *pError is one of HttpRequestError and *pRequestId
    // is 0 (nothing is kept, closing it is harmless). Safe to call from several threads at once.
    virtual int StartRequest(std::string url, int method, std::string body, uint32_t* pRequestId, int* pError,
                             int flags) = 0;

    // Forgets the outcome of a request without handing it over. Not used by the recognition
    // library.
    virtual int CancelRequest(uint32_t requestId) = 0;

    // Non-zero when the request is known; *pDone tells whether its exchange is complete. Not used
    // by the recognition library.
    virtual int GetRequestState(uint32_t requestId, int* pDone) = 0;

    // Non-zero when the answer is complete: *ppAnswer then points to *pAnswerLength bytes (not
    // zero-terminated) from the array form of new, which the caller releases with delete[].
    //
    // Each call hands over a fresh copy of the answer body (a buffer of at least one byte also
    // for an empty body) and writes *pError = 0. For an unknown identifier: 0, *ppAnswer null,
    // *pAnswerLength 0, *pError HTTP_ERROR_UNKNOWN_REQUEST.
    virtual int GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength, int* pError) = 0;

    // Ends the request: its answer is forgotten. Non-zero when the request was known.
    virtual int CloseRequest(uint32_t requestId) = 0;

protected:
    ~HttpRequestMgr() = default;
};

// The one request manager of the process.
LUMO_COMPANION_API HttpRequestMgr* AfxGetHttpRequestMgr();

#endif
