// Arbitrary answers into a few work records. The first byte chooses the records and their
// statuses before the answer, and whether the rest arrives encoded (decoded first, as the
// transport does) or as plain text. Every stored text must end inside its field, and the result
// must agree with the statuses it leaves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/TextCodec.h"
#include "protocol/AnswerParser.h"

namespace {

constexpr int32_t kStatuses[] = {
    RECO_STATUS_NONE,      RECO_STATUS_NONE,      RECO_STATUS_FOUND, RECO_STATUS_RETRY,
    RECO_STATUS_NOT_FOUND, RECO_STATUS_NO_ANSWER, RECO_STATUS_NONE,  7};

template <size_t N>
void CheckTerminated(const char (&field)[N]) {
    if (std::memchr(field, 0, N) == nullptr) std::abort();
}

void CheckRecord(const RECO_ITEM& item, int32_t statusBefore, bool emptyText) {
    CheckTerminated(item.answerTexts.szTitle);
    CheckTerminated(item.answerTexts.szArtist);
    CheckTerminated(item.answerTexts.szAlbum);
    CheckTerminated(item.szAnswerField4);
    CheckTerminated(item.szAnswerField5);
    CheckTerminated(item.szAnswerField6);
    CheckTerminated(item.szAnswerField7);
    CheckTerminated(item.szAnswerField9);
    if (emptyText) {
        if (item.nStatus != RECO_STATUS_NO_ANSWER) std::abort();
    } else if (statusBefore == RECO_STATUS_FOUND || statusBefore == RECO_STATUS_RETRY ||
               statusBefore == RECO_STATUS_NOT_FOUND) {
        if (item.nStatus != statusBefore) std::abort();
    } else if (item.nStatus != RECO_STATUS_FOUND && item.nStatus != RECO_STATUS_RETRY &&
               item.nStatus != RECO_STATUS_NOT_FOUND) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    const uint8_t statusBits = data[1];
    const int32_t count = choice & 7;
    const bool encoded = (choice & 8) != 0;
    data += 2;
    size -= 2;

    // A buffer of exactly the text's size, so any read past it is seen.
    char* text = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(text, data, size);
    text[size] = '\0';
    if (encoded) {
        char* decoded = lumoreco::common::DecodeText(text);
        std::free(text);
        if (decoded == nullptr) std::abort();
        const size_t length = std::strlen(decoded);
        text = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(text, decoded, length + 1);
        std::free(decoded);
    }
    const bool emptyText = text[0] == '\0';

    // Never an empty vector: a null record array is a case of its own.
    std::vector<RECO_ITEM> items(static_cast<size_t>(count) + 1);
    std::vector<int32_t> before(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        before[i] = kStatuses[((statusBits >> i) + i) & 7];
        items[i].nStatus = before[i];
    }

    // The evidence side array of the C interface's calls: every score read is one from 0 to 1, every
    // way of settling a terminated text.
    std::vector<lumoreco::AnswerEvidence> evidence(items.size());
    const int32_t result = lumoreco::ParseAnswer(text, items.data(), count, evidence.data());
    std::free(text);
    for (const lumoreco::AnswerEvidence& e : evidence) {
        if (e.score != -1.0 && !(e.score >= 0.0 && e.score <= 1.0)) std::abort();
        if (strnlen(e.settledBy, sizeof e.settledBy) == sizeof e.settledBy) std::abort();
    }
    // The record behind the count is not touched.
    if (items[static_cast<size_t>(count)].nStatus != before[static_cast<size_t>(count)]) std::abort();

    bool anyRetry = false;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        CheckRecord(items[i], before[i], emptyText);
        anyRetry = anyRetry || items[i].nStatus == RECO_STATUS_RETRY;
    }
    if (emptyText) {
        if (result != 2) std::abort();
    } else if (result != (anyRetry ? 0 : 1)) {
        std::abort();
    }
    return 0;
}
