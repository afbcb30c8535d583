#include "protocol/QueryTransport.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "common/TextCodec.h"
#include "platform/HttpRequestMgr.h"

namespace lumoreco {

namespace {

enum class Start { NotCalled, Refused, WentOut };

// Starts the request. The manager is fetched anew for each of its operations; the request
// identifier stays valid on whatever object the next fetch returns.
Start OpenRequest(const std::string& serverAddress, const char* encoded, uint32_t* pRequestId) {
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    if (mgr == nullptr) return Start::NotCalled;
    int error = 0;
    const int started =
        mgr->StartRequest(serverAddress, HTTP_METHOD_POST, std::string(encoded), pRequestId, &error, 0);
    return started != 0 && error == 0 ? Start::WentOut : Start::Refused;
}

// Leaves the decoded answer in body (capacity bytes, at least 1): answerLength bytes of the
// encoded answer, at most capacity - 1 of them. false when no memory for decoding could be had.
bool DecodeInto(char* body, uint32_t capacity, const char* answer, int* answerLength) {
    // Cut to what fits beside the terminating zero; the decoder then drops an incomplete last
    // group, so a cut answer ends early rather than running past the buffer.
    if (static_cast<uint32_t>(*answerLength) > capacity - 1) *answerLength = static_cast<int>(capacity - 1);
    const size_t length = static_cast<size_t>(*answerLength);
    // A manager that reports a length but hands over no bytes gave no answer. A buffer of
    // one byte holds nothing but the empty text.
    if (answer == nullptr || length == 0) return true;

    std::memcpy(body, answer, length);
    body[length] = '\0';
    const common::CodecText decoded(common::DecodeText(body));
    body[0] = '\0';
    if (!decoded) return false;
    // The decoded text ends at its first zero byte (the filler "=" behind the answer's own
    // terminating zero stays out); it is always shorter than the encoded text it came from.
    const size_t decodedLength = strnlen(decoded.get(), length - 1);
    std::memcpy(body, decoded.get(), decodedLength);
    body[decodedLength] = '\0';
    return true;
}

// Fetches the answer of a request into body, decoded; the empty text when there is none.
// false when the answer could not be had or handled at all (no manager, no memory for
// decoding); *pAnswerLength is then not meaningful.
bool FetchAnswer(uint32_t requestId, char* body, uint32_t capacity, int32_t* pAnswerLength) {
    body[0] = '\0';
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    if (mgr == nullptr) return false;

    char* handedOver = nullptr;
    int answerLength = 0;
    int error = 0;  // written by the manager, not looked at
    const int complete = mgr->GetRequestResult(requestId, &handedOver, &answerLength, &error);
    // Also a buffer handed over with a failed result is ours to release.
    const std::unique_ptr<char[]> answer(handedOver);

    bool handled = true;
    if (complete != 0 && answerLength > 0) handled = DecodeInto(body, capacity, answer.get(), &answerLength);
    *pAnswerLength = answerLength;
    return handled;
}

void CloseRequest(uint32_t requestId) {
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    if (mgr != nullptr) mgr->CloseRequest(requestId);
}

}  // namespace

Exchange SendQuery(const QueryContext& context, char* body, uint32_t capacity) {
    // Without room for even the empty text there is nothing an answer could be left in.
    if (body == nullptr || capacity == 0) return Exchange::kNotSent;

    QueryStatistics& statistics = context.statistics;

    // The body's terminating zero is encoded too. A body without a zero inside the buffer is
    // read no further than the buffer.
    const size_t bodyLength = strnlen(body, capacity - 1) + 1;
    common::CodecText encoded;
    if (bodyLength <= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        encoded.reset(common::EncodeText(static_cast<int32_t>(bodyLength), body));
    }
    if (!encoded) {
        body[0] = '\0';
        statistics.requestSent = false;
        return Exchange::kNotSent;
    }

    Exchange exchange = Exchange::kNotSent;
    uint32_t requestId = 0;
    const Start start = OpenRequest(context.serverAddress, encoded.get(), &requestId);
    if (start != Start::WentOut) {
        body[0] = '\0';
        statistics.requestSent = false;
    } else {
        int32_t answerLength = 0;
        if (FetchAnswer(requestId, body, capacity, &answerLength)) {
            statistics.answerLength = answerLength;
            statistics.requestSent = true;
            exchange = answerLength > 0 ? Exchange::kAnswered : Exchange::kEmpty;
        } else {
            statistics.requestSent = false;
        }
    }

    // Every request that was started is closed once, whatever happened to it.
    if (start != Start::NotCalled) CloseRequest(requestId);
    return exchange;
}

}  // namespace lumoreco
