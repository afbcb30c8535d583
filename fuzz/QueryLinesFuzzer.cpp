// Query lines built from arbitrary tag texts, file names and answer field 4: whatever the texts
// hold (line ends, field markers, "|", "%", zero bytes), the body that goes out has exactly one
// line per record, and the server's splitter finds exactly those lines, each one it can read.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/TextCodec.h"
#include "common/WorkRecord.h"
#include "platform/HttpRequestMgr.h"
#include "protocol/QueryLines.h"
#include "records/TextCopy.h"
#include "wire/QueryLineParser.h"

namespace {

// Keeps the body of the one request and answers nothing.
class CapturingRequestMgr final : public HttpRequestMgr {
public:
    std::string body;
    int starts = 0;

    int StartRequest(std::string, int, std::string requestBody, uint32_t* pRequestId, int* pError,
                     int) override {
        ++starts;
        body = std::move(requestBody);
        *pRequestId = 1;
        *pError = 0;
        return 1;
    }
    int CancelRequest(uint32_t) override { std::abort(); }
    int GetRequestState(uint32_t, int*) override { std::abort(); }
    int GetRequestResult(uint32_t, char** ppAnswer, int* pAnswerLength, int* pError) override {
        *ppAnswer = nullptr;
        *pAnswerLength = 0;
        *pError = 0;
        return 0;
    }
    int CloseRequest(uint32_t) override { return 1; }
};

CapturingRequestMgr* g_mgr = nullptr;

constexpr const char* kPrefix = "fz,1.0,x";

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

HttpRequestMgr* AfxGetHttpRequestMgr() { return g_mgr; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool fingerprintKind = input.ConsumeBool();
    const int32_t count = input.ConsumeIntegralInRange<int32_t>(1, 6);
    std::vector<RECO_ITEM> items(static_cast<size_t>(count));
    for (RECO_ITEM& item : items) {
        std::memset(static_cast<void*>(&item), 0, sizeof item);
        // Texts as long as the records hold, and a path in a folder that does not exist.
        lumoreco::CopyText(item.tagTexts.szTitle, 127, input.ConsumeRandomLengthString(160).c_str());
        lumoreco::CopyText(item.tagTexts.szArtist, 127, input.ConsumeRandomLengthString(160).c_str());
        lumoreco::CopyText(item.tagTexts.szAlbum, 255, input.ConsumeRandomLengthString(300).c_str());
        lumoreco::CopyText(item.szAnswerField4, 31, input.ConsumeRandomLengthString(40).c_str());
        const std::string path = "/nonexistent-lumoreco-fuzz/" + input.ConsumeRandomLengthString(300);
        lumoreco::CopyText(item.szPath, 259, path.c_str());
        item.nTagValueA = input.ConsumeIntegral<int32_t>();
        item.nTagValueB = input.ConsumeIntegral<int32_t>();
        item.dwSig1 = input.ConsumeIntegral<uint32_t>();
        item.dwSig2 = input.ConsumeIntegral<uint32_t>();
        for (uint32_t& word : item.fingerprint) word = input.ConsumeIntegral<uint32_t>();
    }

    CapturingRequestMgr mgr;
    g_mgr = &mgr;
    const std::string server = "http://127.0.0.1:9/";
    const std::string prefix = kPrefix;
    lumoreco::QueryStatistics statistics;
    const lumoreco::QueryContext context{server, prefix, statistics};
    bool allSettled = false;
    if (fingerprintKind) {
        Check(lumoreco::QueryByFingerprint(context, items.data(), nullptr, count));
    } else {
        Check(lumoreco::QueryBySignature(context, &allSettled, items.data(), nullptr, count));
    }
    g_mgr = nullptr;
    Check(mgr.starts == 1);

    std::vector<char> encoded(mgr.body.begin(), mgr.body.end());
    encoded.push_back('\0');
    char* decoded = lumoreco::common::DecodeText(encoded.data());
    Check(decoded != nullptr);
    const std::string body = decoded;
    std::free(decoded);

    // Exactly count line ends, the last at the very end, each line opening as a line does.
    const std::string lineEnd = "%0D%0A";
    const std::string head = std::string(fingerprintKind ? "1" : "0") + kPrefix + "%09meta=";
    size_t lines = 0;
    for (size_t start = 0; start < body.size(); ++lines) {
        Check(body.compare(start, head.size(), head) == 0);
        const size_t end = body.find(lineEnd, start);
        Check(end != std::string::npos);
        start = end + lineEnd.size();
    }
    Check(lines == static_cast<size_t>(count));

    // The server splits the body into the same lines.
    const auto split = lumoreco::server::SplitQueryLines(body);
    Check(split.size() == static_cast<size_t>(count));
    for (const auto& line : split) Check(line.compare(0, head.size(), head) == 0);
    return 0;
}
