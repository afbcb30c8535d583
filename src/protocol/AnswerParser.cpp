#include "protocol/AnswerParser.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/WireFormat.h"
#include "os/Os.h"
#include "records/TextCopy.h"

namespace lumoreco {

namespace {

namespace wire = common::wire;

// Only this much of a line is looked at.
constexpr size_t kLineBufferSize = common::wire::kAnswerLineBufferSize;
constexpr size_t kLongestLine = kLineBufferSize - 1;

constexpr char kLineEnd = common::wire::kAnswerLineEnd;
constexpr char kFieldSeparator = common::wire::kAnswerFieldSeparator;

// The decimal integer at the start of text as "%d" or "%ld" reads it (white space, a sign,
// digits), held to the 32-bit range instead of overflowing. false when text does not begin with
// a number.
bool ReadInteger(const char* text, int32_t* value) {
    char* end = nullptr;
    const long long read = std::strtoll(text, &end, 10);
    if (end == text) return false;
    if (read > INT32_MAX) {
        *value = INT32_MAX;
    } else if (read < INT32_MIN) {
        *value = INT32_MIN;
    } else {
        *value = static_cast<int32_t>(read);
    }
    return true;
}

template <size_t N>
void StoreText(char (&field)[N], const char* text) {
    CopyText(field, N - 1, text);
}

// A text the player reads: the server writes UTF-8, the record holds the system's texts, and the
// cut comes after the conversion, so that it counts the player's bytes.
template <size_t N>
void StorePlayerText(char (&field)[N], const char* text) {
    char converted[kLineBufferSize];
    StoreText(field, os::ServerTextToSystem(text, converted, sizeof converted));
}

// Answer field `index` of a recognised song into the record. The playing time and the fields from
// the evidence on have no place in the record.
void StoreField(RECO_ITEM& item, int index, const char* text) {
    switch (index) {
        case wire::kAnswerIdField: {
            int32_t id = 0;
            if (ReadInteger(text, &id)) item.lAnswerId = id;
            break;
        }
        case wire::kTitleField:
            StorePlayerText(item.answerTexts.szTitle, text);
            break;
        case wire::kArtistField:
            StorePlayerText(item.answerTexts.szArtist, text);
            break;
        case wire::kAlbumField:
            StorePlayerText(item.answerTexts.szAlbum, text);
            break;
        case wire::kYearField:
            // Sent back to the server in the file's next query, so it stays as the server wrote it.
            StoreText(item.szAnswerField4, text);
            break;
        case wire::kTrackField:
            StorePlayerText(item.szAnswerField5, text);
            break;
        case wire::kGenreField:
            StorePlayerText(item.szAnswerField6, text);
            break;
        case wire::kMatchedByField:
            StorePlayerText(item.szAnswerField7, text);
            break;
        case wire::kCommentField:
            StorePlayerText(item.szAnswerField9, text);
            break;
        default:
            break;
    }
}

constexpr int kLastStoredField = wire::kCommentField;

// "settled=<how>;score=<number>" into evidence; parts it does not know, or cannot read, leave
// their values as they were.
void StoreEvidence(AnswerEvidence& evidence, char* text) {
    for (char* part = text; part != nullptr;) {
        char* next = std::strchr(part, wire::kEvidenceSeparator);
        if (next != nullptr) *next++ = '\0';
        if (std::strncmp(part, wire::kEvidenceSettled.data(), wire::kEvidenceSettled.size()) == 0) {
            StoreText(evidence.settledBy, part + wire::kEvidenceSettled.size());
        } else if (std::strncmp(part, wire::kEvidenceScore.data(), wire::kEvidenceScore.size()) == 0) {
            char* end = nullptr;
            const double score = std::strtod(part + wire::kEvidenceScore.size(), &end);
            if (end != part + wire::kEvidenceScore.size() && score >= 0.0 && score <= 1.0)
                evidence.score = score;
        }
        part = next;
    }
}

// The fields behind the first tab of line, cut in place at each further tab.
void StoreFields(RECO_ITEM& item, char* fields, AnswerEvidence* evidence) {
    char* field = fields;
    for (int index = 0; index <= wire::kEvidenceField; ++index) {
        char* tab = std::strchr(field, kFieldSeparator);
        if (tab != nullptr) *tab = '\0';
        if (index <= kLastStoredField) {
            StoreField(item, index, field);
        } else if (evidence != nullptr) {
            StoreEvidence(*evidence, field);
        }
        if (tab == nullptr) break;
        field = tab + 1;
    }
}

// Takes the next line at *pos into line (at most kLongestLine characters) and moves *pos past it.
// A line's line feed is overwritten with a zero byte. The part of a longer line beyond what is
// looked at is passed over, also when it is the last line of the text, so it never becomes the
// next record's line.
void TakeLine(char** pos, char (&line)[kLineBufferSize]) {
    char* start = *pos;
    char* lineFeed = std::strchr(start, kLineEnd);
    if (lineFeed != nullptr) {
        *lineFeed = '\0';
        CopyText(line, kLongestLine, start, static_cast<size_t>(lineFeed - start));
        *pos = lineFeed + 1;
    } else {
        const size_t length = std::strlen(start);
        CopyText(line, kLongestLine, start, length);
        *pos = start + length;
    }
}

// Sets the record's status from one answer line. false when the line leaves the record open (not
// settled): it is then marked for retry.
bool ApplyLine(RECO_ITEM& item, char* line, AnswerEvidence* evidence) {
    // A line that does not begin with a number has no meaningful code and marks the record for
    // retry, as every code but 1 and 2 does.
    int32_t code = 0;
    ReadInteger(line, &code);

    if (code == 1) {
        char* tab = std::strchr(line, kFieldSeparator);
        if (tab == nullptr) {
            item.nStatus = RECO_STATUS_RETRY;
            return false;
        }
        item.nStatus = RECO_STATUS_FOUND;
        if (evidence != nullptr) *evidence = AnswerEvidence();
        StoreFields(item, tab + 1, evidence);
        return true;
    }
    if (code == 2) {
        item.nStatus = RECO_STATUS_NOT_FOUND;
        return true;
    }
    item.nStatus = RECO_STATUS_RETRY;
    return false;
}

}  // namespace

AnswerSummary ParseAnswer(char* answerText, RECO_ITEM* items, int32_t count, AnswerEvidence* evidence) {
    if (answerText == nullptr || items == nullptr) return kAnswerMissing;

    if (answerText[0] == '\0') {
        for (int32_t i = 0; i < count; ++i) items[i].nStatus = RECO_STATUS_NO_ANSWER;
        return kAnswerMissing;
    }

    bool settled = true;
    char* pos = answerText;
    char line[kLineBufferSize];
    for (int32_t i = 0; i < count; ++i) {
        RECO_ITEM& item = items[i];
        // A record an earlier answer marked for retry, or one already settled, takes no line.
        if (item.nStatus == RECO_STATUS_RETRY) {
            settled = false;
            continue;
        }
        if (IsSettled(item.nStatus)) continue;

        TakeLine(&pos, line);
        if (!ApplyLine(item, line, evidence != nullptr ? &evidence[i] : nullptr)) settled = false;
    }
    return settled ? kAnswerSettledAll : kAnswerLeftRetries;
}

}  // namespace lumoreco
