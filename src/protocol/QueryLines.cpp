#include "protocol/QueryLines.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "common/WireFormat.h"
#include "os/Os.h"
#include "protocol/AnswerParser.h"
#include "protocol/InertValue.h"
#include "protocol/QueryTransport.h"
#include "records/TextCopy.h"

namespace lumoreco {

namespace {

// Every line of a kind fits its line buffer, so count lines and the body's terminating zero
// always fit a body of count line buffers.
constexpr size_t kSignatureLineSize = common::wire::kSignatureLineSize;
constexpr size_t kFingerprintLineSize = common::wire::kFingerprintLineSize;

// The separators of a line go out already percent-encoded ("%09" tab, "%2C" comma); the values
// between them go out as they are. The markers are those of common/WireFormat.h.
constexpr const char* kSignatureLineHead = "0%s%%09meta=%s|%s|%s|%d|%d|%ld|%s|%s%%09sig=%x%%2C%x";
constexpr const char* kFingerprintLineHead = "1%s%%09meta=%s|%s|%s|%d|%d|%ld|%s|%s%%09sig=%x%%2C%x%%09fp=%s";
constexpr std::string_view kLineEnd = common::wire::kQueryLineEnd;

constexpr size_t kFileNameSize = 260;
constexpr size_t kFingerprintListSize = 4096;

// What a line says of the file besides the record's own fields.
struct LineFacts {
    long sizeLow;
    char name[kFileNameSize];
};

// The texts of a line that come from a file or an earlier answer, each in its inert form, so
// that none of them can end the line or open a field: one record is always one line.
struct LineTexts {
    char title[InertValueSize(sizeof RECO_TEXTS::szTitle)];
    char artist[InertValueSize(sizeof RECO_TEXTS::szArtist)];
    char album[InertValueSize(sizeof RECO_TEXTS::szAlbum)];
    char year[InertValueSize(sizeof RECO_ITEM::szAnswerField4)];
    char name[InertValueSize(kFileNameSize)];
};

template <size_t OutSize, size_t ValueSize>
void Inert(char (&out)[OutSize], const char (&value)[ValueSize]) {
    static_assert(OutSize >= InertValueSize(ValueSize), "room for the inert form of the whole value");
    MakeInertValue(value, ValueSize, out, OutSize);
}

void GetLineTexts(const RECO_ITEM& item, const LineFacts& facts, LineTexts* texts) {
    Inert(texts->title, item.tagTexts.szTitle);
    Inert(texts->artist, item.tagTexts.szArtist);
    Inert(texts->album, item.tagTexts.szAlbum);
    Inert(texts->year, item.szAnswerField4);
    Inert(texts->name, facts.name);
}

// The file name is the part of the stored path after its last separator.
void GetLineFacts(const RECO_ITEM& item, const FileFacts* fileFacts, LineFacts* facts) {
    facts->sizeLow = fileFacts != nullptr ? fileFacts->sizeLow : 0;

    const char* separator = os::FindLastPathSeparator(item.szPath);
    CopyText(facts->name, kFileNameSize - 1, separator != nullptr ? separator + 1 : item.szPath);
}

// Ends the length characters in line with the encoded line end, within limit characters. A line
// that would be longer is cut in front of its line end, so the server still sees one line per
// record and every answer line lands on the record it belongs to.
size_t EndLine(char* line, size_t length, size_t limit) {
    const size_t room = limit - kLineEnd.size();
    if (length > room) length = CutLength(line, length, room);
    std::memcpy(line + length, kLineEnd.data(), kLineEnd.size());
    line[length + kLineEnd.size()] = '\0';
    return length + kLineEnd.size();
}

// The 256 fingerprint words in lowercase hexadecimal, separated by encoded commas.
void FormatFingerprintList(const RECO_ITEM& item, char (&list)[kFingerprintListSize]) {
    list[0] = '\0';
    size_t length = 0;
    constexpr size_t kWords = sizeof item.fingerprint / sizeof item.fingerprint[0];
    for (size_t i = 0; i < kWords; ++i) {
        const char* format = i + 1 < kWords ? "%x%%2C" : "%x";
        length += FormatBounded(list + length, sizeof list - length, format, item.fingerprint[i]);
    }
}

size_t FormatSignatureLine(const RECO_ITEM& item, const FileFacts* fileFacts, const char* prefix,
                           char (&line)[kSignatureLineSize]) {
    LineFacts facts;
    GetLineFacts(item, fileFacts, &facts);
    LineTexts texts;
    GetLineTexts(item, facts, &texts);
    const size_t length = FormatBounded(line, sizeof line, kSignatureLineHead, prefix, texts.title,
                                        texts.artist, texts.album, item.nTagValueA, item.nTagValueB,
                                        facts.sizeLow, texts.year, texts.name, item.dwSig1, item.dwSig2);
    return EndLine(line, length, sizeof line - 1);
}

size_t FormatFingerprintLine(const RECO_ITEM& item, const FileFacts* fileFacts, const char* prefix,
                             char (&line)[kFingerprintLineSize]) {
    LineFacts facts;
    GetLineFacts(item, fileFacts, &facts);
    LineTexts texts;
    GetLineTexts(item, facts, &texts);
    char list[kFingerprintListSize];
    FormatFingerprintList(item, list);
    const size_t length =
        FormatBounded(line, sizeof line, kFingerprintLineHead, prefix, texts.title, texts.artist, texts.album,
                      item.nTagValueA, item.nTagValueB, facts.sizeLow, texts.year, texts.name, item.dwSig1,
                      item.dwSig2, list);
    return EndLine(line, length, sizeof line - 1);
}

// A body of count line buffers, empty; null when it cannot be had or its size does not fit the
// transport's 32-bit capacity. The allocation does not throw: a body that cannot be had fails
// the query.
std::unique_ptr<char[]> NewBody(int32_t count, size_t lineSize, uint32_t* pCapacity) {
    const size_t size = static_cast<size_t>(count) * lineSize;
    if (size / lineSize != static_cast<size_t>(count) || size > std::numeric_limits<uint32_t>::max()) {
        return nullptr;
    }
    std::unique_ptr<char[]> body(new (std::nothrow) char[size]);
    if (!body) return nullptr;
    body[0] = '\0';
    *pCapacity = static_cast<uint32_t>(size);
    return body;
}

// One line per record into a body of count line buffers, sent, and the answer parsed into the
// records. Each record's status is reset as its line goes in; keepFound leaves a recognised
// record's status alone. false when no body can be had; otherwise *pSummary is ParseAnswer's
// result and *pExchange what became of the exchange.
template <size_t LineSize>
bool RunQuery(const QueryContext& context, RECO_ITEM* items, const FileFacts* facts, int32_t count,
              size_t (*formatLine)(const RECO_ITEM&, const FileFacts*, const char*, char (&)[LineSize]),
              bool keepFound, AnswerSummary* pSummary, Exchange* pExchange, AnswerEvidence* evidence) {
    uint32_t capacity = 0;
    const std::unique_ptr<char[]> owned = NewBody(count, LineSize, &capacity);
    if (!owned) return false;
    char* body = owned.get();

    const char* prefix = context.queryPrefix.c_str();
    size_t bodyLength = 0;
    char line[LineSize];
    for (int32_t i = 0; i < count; ++i) {
        const size_t length = formatLine(items[i], facts != nullptr ? &facts[i] : nullptr, prefix, line);
        std::memcpy(body + bodyLength, line, length + 1);
        bodyLength += length;
        if (!keepFound || items[i].nStatus != RECO_STATUS_FOUND) items[i].nStatus = RECO_STATUS_NONE;
    }

    *pExchange = SendQuery(context, body, capacity);
    *pSummary = ParseAnswer(body, items, count, evidence);
    return true;
}

}  // namespace

bool QueryBySignature(const QueryContext& context, bool* allSettled, RECO_ITEM* items, const FileFacts* facts,
                      int32_t count, Exchange* pExchange, AnswerEvidence* evidence) {
    if (items == nullptr) return false;
    if (count <= 0) return true;

    AnswerSummary summary = kAnswerMissing;
    Exchange exchange = Exchange::kNotSent;
    if (!RunQuery(context, items, facts, count, FormatSignatureLine, false, &summary, &exchange, evidence)) {
        return false;
    }
    if (summary == kAnswerSettledAll && allSettled != nullptr) *allSettled = true;
    if (pExchange != nullptr) *pExchange = exchange;
    return true;
}

bool QueryByFingerprint(const QueryContext& context, RECO_ITEM* items, const FileFacts* facts, int32_t count,
                        Exchange* pExchange, AnswerEvidence* evidence) {
    if (items == nullptr || count <= 0) return false;

    // The answer's summary only matters to the signature query.
    AnswerSummary summary = kAnswerMissing;
    Exchange exchange = Exchange::kNotSent;
    if (!RunQuery(context, items, facts, count, FormatFingerprintLine, true, &summary, &exchange, evidence)) {
        return false;
    }
    if (pExchange != nullptr) *pExchange = exchange;
    return true;
}

}  // namespace lumoreco
