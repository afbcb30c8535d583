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

class LUMO_COMPANION_API HttpRequestMgr {
public:
    // Makes the whole exchange with url (body as the request body for a POST) and keeps its
    // outcome under a new *pRequestId. Non-zero with *pError == 0: the answer can be fetched.
    virtual int StartRequest(std::string url, int method, std::string body, uint32_t* pRequestId,
                             int* pError, int flags) = 0;

    // Forgets the outcome of a request without handing it over. Not used by the recognition
    // library.
    virtual int CancelRequest(uint32_t requestId) = 0;

    // Non-zero when the request is known; *pDone tells whether its exchange is complete. Not used
    // by the recognition library.
    virtual int GetRequestState(uint32_t requestId, int* pDone) = 0;

    // Non-zero when the answer is complete: *ppAnswer then points to *pAnswerLength bytes (not
    // zero-terminated) from the array form of new, which the caller releases with delete[].
    virtual int GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength,
                                 int* pError) = 0;

    // Ends the request.
    virtual int CloseRequest(uint32_t requestId) = 0;

protected:
    ~HttpRequestMgr() = default;
};

// The one request manager of the process.
LUMO_COMPANION_API HttpRequestMgr* AfxGetHttpRequestMgr();

#endif
