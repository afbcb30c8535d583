// A request manager for unit tests: it answers each request from a script and records what the
// library sent. AfxGetHttpRequestMgr() of the test programs returns the one ScriptedRequestMgr.
#ifndef LUMORECO_TESTS_SCRIPTED_REQUEST_MGR_H
#define LUMORECO_TESTS_SCRIPTED_REQUEST_MGR_H

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/HttpRequestMgr.h"

// One scripted request. By default the request goes out and the answer is `answer`, which is
// already wire text (encoded); use AnswerPlain() to script a decoded answer.
struct ScriptedRequest {
    int startResult = 1;         // StartRequest's result
    int startError = 0;          // the error code StartRequest writes
    int resultResult = 1;        // GetRequestResult's result
    bool handOverBuffer = true;  // GetRequestResult hands over a new[] buffer (also when failing)
    std::string answer;          // the encoded answer bytes handed over
    int answerLength = -1;       // the length written; -1: answer.size()
};

// What the library passed to StartRequest, and what happened to the request afterwards.
struct RecordedRequest {
    std::string url;
    int method = -1;
    std::string body;         // the encoded body as sent
    std::string decodedBody;  // the body decoded again, trailing filler "=" and zero bytes removed
    int flags = -1;
    uint32_t id = 0;
    int resultCalls = 0;
    int closeCalls = 0;
};

class ScriptedRequestMgr final : public HttpRequestMgr {
public:
    static ScriptedRequestMgr& Instance();

    // Forgets the script and the record.
    void Reset();
    // Appends scripted requests to the script; a request beyond the script answers with an empty
    // (failed) result.
    void Push(ScriptedRequest scripted);
    // A successful request whose decoded answer is plainText (encoded here with the library's
    // own codec, including its terminating zero byte, as a real server would).
    void PushPlainAnswer(const std::string& plainText);
    // A request that does not go out.
    void PushRefused(int error = 7);

    const std::vector<RecordedRequest>& Requests() const { return requests_; }
    // Every request started has been closed exactly once, and nothing else was closed.
    bool AllClosedOnce() const;
    // CloseRequest calls with an identifier that no request was given.
    int StrayCloseCalls() const { return strayCloses_; }
    // Calls of the two operations the library is not to use (CancelRequest, GetRequestState).
    int UnusedCalls() const { return unusedCalls_; }

    // The next n calls of AfxGetHttpRequestMgr() answer normally, the one after them answers
    // null (once); -1 turns this off.
    void NullManagerAfter(int n) { nullAfter_ = n; }
    // Called by AfxGetHttpRequestMgr(): this manager, or null when NullManagerAfter says so.
    HttpRequestMgr* Fetch();

    int StartRequest(std::string url, int method, std::string body, uint32_t* pRequestId, int* pError,
                     int flags) override;
    int CancelRequest(uint32_t requestId) override;
    int GetRequestState(uint32_t requestId, int* pDone) override;
    int GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength, int* pError) override;
    int CloseRequest(uint32_t requestId) override;

private:
    ScriptedRequestMgr() = default;
    std::deque<ScriptedRequest> script_;
    std::vector<ScriptedRequest> running_;  // by request index
    std::vector<RecordedRequest> requests_;
    int strayCloses_ = 0;
    int unusedCalls_ = 0;
    int nullAfter_ = -1;
};

#endif
