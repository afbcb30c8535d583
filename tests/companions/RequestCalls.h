// Calls of the request manager as the tests of both managers (libcurl, WinHTTP) make them.
#ifndef LUMORECO_TESTS_COMPANIONS_REQUEST_CALLS_H
#define LUMORECO_TESTS_COMPANIONS_REQUEST_CALLS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HttpRequestMgr.h"

namespace request_calls {

struct Started {
    int result = -1;
    int error = -1;
    uint32_t id = 12345;
};

inline Started Start(const std::string& url, const std::string& body = "query",
                     int method = HTTP_METHOD_POST) {
    Started started;
    started.result = AfxGetHttpRequestMgr()->StartRequest(url, method, body, &started.id, &started.error, 0);
    return started;
}

// The answer of a started request, then the request closed; the test fails if either step does.
inline std::string FetchAndClose(uint32_t id) {
    char* answer = nullptr;
    int length = -1;
    int error = -1;
    const int got = AfxGetHttpRequestMgr()->GetRequestResult(id, &answer, &length, &error);
    std::string text;
    EXPECT_NE(got, 0);
    EXPECT_EQ(error, HTTP_ERROR_NONE);
    EXPECT_NE(answer, nullptr);
    if (answer != nullptr && length > 0) text.assign(answer, static_cast<size_t>(length));
    delete[] answer;
    EXPECT_NE(AfxGetHttpRequestMgr()->CloseRequest(id), 0);
    return text;
}

// Every failed request: result 0, identifier 0, the error that names the fault, nothing kept.
struct FaultCase {
    const char* name;
    std::string url;
    int error;
};

inline void ExpectFaults(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Started started = Start(c.url);
        EXPECT_EQ(started.result, 0);
        EXPECT_EQ(started.error, c.error);
        EXPECT_EQ(started.id, 0u);
    }
}

}  // namespace request_calls

#endif
