/*
 * Stands in for the request manager by pairing each StartRequest with the next scripted entry.
 * Starting a request moves that entry from script_ to running_ and adds a record to requests_ at
 * the same index; the identifier is that index plus a fixed base, which is how later calls find
 * both. Closing only counts, so records stay readable until Reset, which tests sharing the single
 * instance need to call between them.
 */
#include "ScriptedRequestMgr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/TextCodec.h"

namespace {

// Identifiers start far from 0, so a request closed or fetched with an identifier that
// StartRequest did not write is noticed.
constexpr uint32_t kFirstRequestId = 0x5000;

// The body as the server would read it: decoded, without the filler "=" and the terminating
// zero bytes behind the text.
std::string DecodeBody(const std::string& body) {
    // DecodeText takes a non-const pointer, so it gets a copy and the recorded body stays as sent.
    std::string copy = body;
    // Four encoded characters carry three bytes, so a body of 8 characters decodes to 6. The
    // length is passed explicitly because the text may contain zero bytes.
    const size_t decodedLength = copy.size() / 4 * 3;
    char* decoded = lumoreco::common::DecodeText(copy.data());
    if (decoded == nullptr) return std::string();
    std::string text(decoded, decodedLength);
    std::free(decoded);
    while (!text.empty() && (text.back() == '=' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

ScriptedRequestMgr& ScriptedRequestMgr::Instance() {
    static ScriptedRequestMgr instance;
    return instance;
}

void ScriptedRequestMgr::Reset() {
    script_.clear();
    running_.clear();
    requests_.clear();
    strayCloses_ = 0;
    unusedCalls_ = 0;
    nullAfter_ = -1;
}

void ScriptedRequestMgr::Push(ScriptedRequest scripted) { script_.push_back(std::move(scripted)); }

void ScriptedRequestMgr::PushPlainAnswer(const std::string& plainText) {
    ScriptedRequest scripted;
    char* encoded =
        lumoreco::common::EncodeText(static_cast<int32_t>(plainText.size() + 1), plainText.c_str());
    // If encoding fails, the entry is still pushed, as a successful request with an empty answer.
    if (encoded != nullptr) {
        scripted.answer = encoded;
        std::free(encoded);
    }
    Push(std::move(scripted));
}

void ScriptedRequestMgr::PushRefused(int error) {
    ScriptedRequest scripted;
    scripted.startResult = 0;
    scripted.startError = error;
    scripted.handOverBuffer = false;
    Push(std::move(scripted));
}

bool ScriptedRequestMgr::AllClosedOnce() const {
    // A stray close fails the check even when each recorded request was closed once. With no
    // requests and no stray closes the result is true.
    if (strayCloses_ != 0) return false;
    return std::all_of(requests_.begin(), requests_.end(),
                       [](const RecordedRequest& r) { return r.closeCalls == 1; });
}

HttpRequestMgr* ScriptedRequestMgr::Fetch() {
    // After NullManagerAfter(2), two calls count down to 0 and return the manager, the third
    // returns null and resets to -1, and the fourth works again.
    if (nullAfter_ == 0) {
        nullAfter_ = -1;
        return nullptr;
    }
    if (nullAfter_ > 0) --nullAfter_;
    return this;
}

int ScriptedRequestMgr::StartRequest(std::string url, int method, std::string body, uint32_t* pRequestId,
                                     int* pError, int flags) {
    ScriptedRequest scripted;
    if (!script_.empty()) {
        scripted = std::move(script_.front());
        script_.pop_front();
    } else {
        // Beyond the script: the request goes out but brings nothing back.
        scripted.resultResult = 0;
        scripted.handOverBuffer = false;
    }

    RecordedRequest request;
    request.url = std::move(url);
    request.method = method;
    // Decoding has to come before the next line moves body away.
    request.decodedBody = DecodeBody(body);
    request.body = std::move(body);
    request.flags = flags;
    // The first request gets 0x5000, the second 0x5001. Numbering restarts after Reset because the
    // record is empty again.
    request.id = kFirstRequestId + static_cast<uint32_t>(requests_.size());

    *pRequestId = request.id;
    *pError = scripted.startError;
    const int result = scripted.startResult;
    // A refused start is recorded too, so AllClosedOnce counts it as open until it is closed. Both
    // lists must grow together to keep their indexes equal.
    requests_.push_back(std::move(request));
    running_.push_back(std::move(scripted));
    return result;
}

int ScriptedRequestMgr::CancelRequest(uint32_t) {
    ++unusedCalls_;
    return 0;
}

int ScriptedRequestMgr::GetRequestState(uint32_t, int*) {
    ++unusedCalls_;
    return 0;
}

int ScriptedRequestMgr::GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength,
                                         int* pError) {
    const uint32_t index = requestId - kFirstRequestId;
    // An unknown identifier returns 0 and leaves the output parameters untouched.
    if (requestId < kFirstRequestId || index >= requests_.size()) return 0;
    ++requests_[index].resultCalls;
    const ScriptedRequest& scripted = running_[index];

    *pError = scripted.resultResult != 0 ? 0 : 5;
    // Each call allocates a new buffer, which the caller must release with delete[]. Without a
    // buffer, ppAnswer keeps the caller's value and the length is written only if scripted.
    if (scripted.handOverBuffer) {
        const int length =
            scripted.answerLength != -1 ? scripted.answerLength : static_cast<int>(scripted.answer.size());
        // A length scripted beyond the answer is backed by zero bytes, so a reader that trusts
        // the length stays inside the buffer.
        const size_t size =
            std::max<size_t>({scripted.answer.size(), static_cast<size_t>(std::max(length, 0)), 1});
        // The parentheses zero the buffer: a 5-byte answer with a scripted length of 8 gets 8
        // bytes, the last three zero. A scripted length of 2 still allocates all 5.
        char* buffer = new char[size]();
        std::memcpy(buffer, scripted.answer.data(), scripted.answer.size());
        *ppAnswer = buffer;
        *pAnswerLength = length;
    } else if (scripted.answerLength != -1) {
        *pAnswerLength = scripted.answerLength;
    }
    return scripted.resultResult;
}

int ScriptedRequestMgr::CloseRequest(uint32_t requestId) {
    const uint32_t index = requestId - kFirstRequestId;
    if (requestId < kFirstRequestId || index >= requests_.size()) {
        ++strayCloses_;
        return 0;
    }
    // A repeated close also returns 1; it shows up only as a count above one.
    ++requests_[index].closeCalls;
    return 1;
}

HttpRequestMgr* AfxGetHttpRequestMgr() { return ScriptedRequestMgr::Instance().Fetch(); }
