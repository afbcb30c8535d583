// Arbitrary answers, lengths and outcomes from the request manager into buffers of arbitrary
// capacity. The leading bytes choose the capacity, the outcome of each call and the length the
// manager reports; the rest is the answer. The buffer must end up holding a zero-terminated
// text inside its capacity, and every request started must be closed once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/HttpRequestMgr.h"
#include "protocol/QueryTransport.h"

namespace {

class FuzzedRequestMgr final : public HttpRequestMgr {
public:
    int startResult = 1;
    int startError = 0;
    int resultResult = 1;
    bool handOver = true;
    bool writeLength = true;
    int answerLength = 0;
    std::string answer;
    int starts = 0;
    int closes = 0;
    uint32_t id = 0x77;

    int StartRequest(std::string, int, std::string, uint32_t* pRequestId, int* pError, int) override {
        ++starts;
        *pRequestId = id;
        *pError = startError;
        return startResult;
    }
    int CancelRequest(uint32_t) override { std::abort(); }
    int GetRequestState(uint32_t, int*) override { std::abort(); }
    int GetRequestResult(uint32_t requestId, char** ppAnswer, int* pAnswerLength, int* pError) override {
        if (requestId != id) std::abort();
        *pError = 0;
        if (handOver) {
            // Exactly the answer's bytes, so a read past them is seen.
            char* buffer = new char[std::max<size_t>(answer.size(), 1)];
            std::memcpy(buffer, answer.data(), answer.size());
            *ppAnswer = buffer;
        }
        if (writeLength) *pAnswerLength = answerLength;
        return resultResult;
    }
    int CloseRequest(uint32_t requestId) override {
        if (requestId != id) std::abort();
        ++closes;
        return 1;
    }
};

FuzzedRequestMgr* g_mgr = nullptr;

}  // namespace

HttpRequestMgr* AfxGetHttpRequestMgr() { return g_mgr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const uint32_t capacity = 1 + ((uint32_t{data[0]} << 8 | data[1]) % 4096);
    const uint8_t outcome = data[2];
    const int8_t lengthShift = static_cast<int8_t>(data[3]);
    const uint8_t bodyLength = data[4];
    data += 5;
    size -= 5;

    FuzzedRequestMgr mgr;
    mgr.startResult = (outcome & 1) != 0 ? 0 : 1;
    mgr.startError = (outcome & 2) != 0 ? 3 : 0;
    mgr.resultResult = (outcome & 4) != 0 ? 0 : 1;
    mgr.handOver = (outcome & 8) == 0;
    mgr.writeLength = (outcome & 16) == 0;
    mgr.answer.assign(reinterpret_cast<const char*>(data), size);
    // The manager reports the answer's size or less; a length beyond its bytes would break the
    // request manager's own contract.
    const int fullLength = mgr.handOver ? static_cast<int>(size) : 0;
    mgr.answerLength = (outcome & 32) != 0 ? std::min(fullLength, static_cast<int>(lengthShift)) : fullLength;
    // A complete result with a length but without a buffer.
    if (!mgr.handOver && (outcome & 128) != 0) mgr.answerLength = lengthShift;
    g_mgr = (outcome & 64) != 0 ? nullptr : &mgr;

    const std::string server = "http://127.0.0.1:9/";
    const std::string prefix;
    lumoreco::QueryStatistics stats;
    std::vector<char> body(capacity, 'q');
    const size_t text = std::min<size_t>(bodyLength, capacity - 1);
    body[text] = '\0';
    lumoreco::SendQuery({server, prefix, stats}, body.data(), capacity);

    if (std::memchr(body.data(), 0, capacity) == nullptr) std::abort();
    if (mgr.starts > 1 || mgr.closes != mgr.starts) std::abort();
    const bool wentOut = mgr.starts == 1 && mgr.startResult != 0 && mgr.startError == 0;
    if (!wentOut && (stats.requestSent || body[0] != '\0')) std::abort();
    // A complete answer is cut to the buffer; statistic 4 tells the length after the cut.
    if (wentOut && mgr.resultResult != 0 && g_mgr != nullptr &&
        stats.answerLength > static_cast<int32_t>(capacity) - 1) {
        std::abort();
    }
    g_mgr = nullptr;
    return 0;
}
