// The process-wide request manager, the same on every system. StartRequest makes the whole
// request on the caller's thread (HttpTransport.h: libcurl or WinHTTP) and keeps only the body of
// a 2xx answer, under a new identifier, in a table guarded by one mutex; the lock is never held
// during a request, so requests from several threads run side by side.
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>

#include "HttpLastError.h"
#include "HttpRequestMgr.h"
#include "HttpTransport.h"

namespace {

// The error of the last StartRequest of each thread: a request's whole exchange runs on the
// caller's thread, so this is what became of that caller's last request.
thread_local int lastError = HTTP_ERROR_NONE;

class TableRequestMgr final : public HttpRequestMgr {
public:
    int StartRequest(std::string url, int method, std::string body, uint32_t* pRequestId, int* pError,
                     int /*flags*/) override {
        if (pRequestId != nullptr) *pRequestId = 0;
        if (pError != nullptr) *pError = HTTP_ERROR_BAD_ARGUMENT;
        if (pRequestId == nullptr || pError == nullptr) return 0;
        if (method != HTTP_METHOD_GET && method != HTTP_METHOD_POST) return 0;

        lumohttp::RequestOutcome outcome = lumohttp::PerformRequest(url, method, body);
        *pError = outcome.error;
        lastError = outcome.error;
        if (outcome.error != HTTP_ERROR_NONE) return 0;
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            const uint32_t id = NextFreeId();
            answers_.emplace(id, std::move(outcome.answer));
            *pRequestId = id;
            return 1;
        } catch (...) {
            *pError = HTTP_ERROR_NO_MEMORY;
            return 0;
        }
    }

    int CancelRequest(uint32_t requestId) override { return Forget(requestId); }

    // Requests are complete when StartRequest returns, so a known request is always done.
    int GetRequestState(uint32_t requestId, int* pDone) override {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool known = answers_.count(requestId) != 0;
        if (pDone != nullptr) *pDone = known ? 1 : 0;
        return known ? 1 : 0;
    }

    int GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength, int* pError) override {
        if (ppAnswer != nullptr) *ppAnswer = nullptr;
        if (pAnswerLength != nullptr) *pAnswerLength = 0;
        if (ppAnswer == nullptr || pAnswerLength == nullptr) {
            if (pError != nullptr) *pError = HTTP_ERROR_BAD_ARGUMENT;
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = answers_.find(requestId);
        if (found == answers_.end()) {
            if (pError != nullptr) *pError = HTTP_ERROR_UNKNOWN_REQUEST;
            return 0;
        }
        const std::string& answer = found->second;
        // At least one byte, so that an empty answer still comes as a buffer the caller owns.
        char* copy = new (std::nothrow) char[answer.empty() ? 1 : answer.size()];
        if (copy == nullptr) {
            if (pError != nullptr) *pError = HTTP_ERROR_NO_MEMORY;
            return 0;
        }
        if (!answer.empty()) std::memcpy(copy, answer.data(), answer.size());
        *ppAnswer = copy;
        // Answers are capped at HTTP_MAX_ANSWER_BYTES, far below the range of int.
        *pAnswerLength = static_cast<int>(answer.size());
        if (pError != nullptr) *pError = HTTP_ERROR_NONE;
        return 1;
    }

    int CloseRequest(uint32_t requestId) override { return Forget(requestId); }

private:
    int Forget(uint32_t requestId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return answers_.erase(requestId) != 0 ? 1 : 0;
    }

    // Identifiers count up from 1, skip 0 and, after a wrap, any still in use. Called with the
    // lock held.
    uint32_t NextFreeId() {
        do {
            ++lastId_;
        } while (lastId_ == 0 || answers_.count(lastId_) != 0);
        return lastId_;
    }

    std::mutex mutex_;
    std::unordered_map<uint32_t, std::string> answers_;
    uint32_t lastId_ = 0;
};

}  // namespace

int LumoHttpLastError() { return lastError; }

HttpRequestMgr* AfxGetHttpRequestMgr() {
    // Never destroyed: a player thread may still call in while the process exits.
    static TableRequestMgr* const manager = new TableRequestMgr();
    return manager;
}
