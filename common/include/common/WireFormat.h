// The markers and limits of the query lines and answer lines, as the library writes and reads them
// and the server reads and writes them. docs/internals/QUERY_LINES.md and ANSWER_FORMAT.md
// describe the formats.
#ifndef LUMORECO_COMMON_WIRE_FORMAT_H
#define LUMORECO_COMMON_WIRE_FORMAT_H

#include <cstddef>
#include <string_view>

namespace lumoreco::common::wire {

// ---- Query lines. Separators go out already percent-encoded; the values between them do not.

inline constexpr char kSignatureKind = '0';
inline constexpr char kFingerprintKind = '1';
inline constexpr std::string_view kMetaMark = "%09meta=";
inline constexpr std::string_view kSigMark = "%09sig=";
inline constexpr std::string_view kFpMark = "%09fp=";
inline constexpr std::string_view kListSeparator =
    "%2C";  // between the two signature words, the fingerprint words
inline constexpr std::string_view kMetaSeparator = "|";  // between the meta values
inline constexpr std::string_view kQueryLineEnd = "%0D%0A";

// The library's buffer per query line, terminating zero included. A line never exceeds it, and
// the query body holds count such buffers.
inline constexpr size_t kSignatureLineSize = 1024;
inline constexpr size_t kFingerprintLineSize = 4096;

// The most lines lumoreco-server takes in one query by default; a longer query is refused whole.
inline constexpr size_t kMaxQueryLines = 1000;

// The largest query body lumoreco-server takes by default (--max-body). A client that sizes its
// batches by both limits is never refused for size by a server that keeps its defaults.
inline constexpr size_t kMaxQueryBodyBytes = size_t{4} << 20;

// The most lines of a batch whose query body always stays within kMaxQueryBodyBytes: a line is
// at most kFingerprintLineSize - 1 bytes, and the body is encoded four characters for every three.
inline constexpr size_t kMaxLinesPerQueryBody =
    kMaxQueryBodyBytes / (4 * ((kFingerprintLineSize - 1 + 2) / 3) + 1);
static_assert(kMaxLinesPerQueryBody >= 500, "a batch of some hundred files fits one query body");

// ---- Answer lines: a code, for code 1 tab-separated fields, a line feed.

inline constexpr char kAnswerFieldSeparator = '\t';
inline constexpr char kAnswerLineEnd = '\n';

// The library looks at this much of an answer line, its line feed replaced by the zero byte.
inline constexpr size_t kAnswerLineBufferSize = 1024;

// Longest answer lines (line feed included) that always reach the library whole. The answer to a
// signature query comes back in the query's body buffer, kSignatureLineSize bytes per line,
// encoded (four characters for every three bytes) with a zero byte behind it; a fingerprint
// answer has four times the room, so only the line buffer bounds it.
inline constexpr size_t kSignatureAnswerLineBytes = 760;
inline constexpr size_t kFingerprintAnswerLineBytes = kAnswerLineBufferSize;
static_assert(4 * ((kSignatureAnswerLineBytes + 1 + 2) / 3) + 1 <= kSignatureLineSize,
              "an encoded signature answer line fits the line's share of the body");
static_assert(kSignatureAnswerLineBytes <= kAnswerLineBufferSize, "the library reads the whole line");

// The fields of a found answer line, in order behind the code. The library echoes the year back in
// every later query line and keeps every text but the evidence in the work record; the playing
// time has no place there.
enum AnswerField : int {
    kAnswerIdField = 0,  // decimal
    kTitleField = 1,
    kArtistField = 2,
    kAlbumField = 3,
    kYearField = 4,
    kTrackField = 5,
    kGenreField = 6,
    kMatchedByField = 7,  // which query recognised the song ("sig" or "fp")
    kDurationField = 8,   // playing time in whole seconds, decimal
    kCommentField = 9,
    kEvidenceField = 10,  // the match evidence, below
};

// The texts the library keeps per answer field, in bytes without the terminating zero.
inline constexpr size_t kTitleBytes = 127;
inline constexpr size_t kArtistBytes = 127;
inline constexpr size_t kAlbumBytes = 255;
inline constexpr size_t kYearBytes = 31;
inline constexpr size_t kTrackBytes = 31;
inline constexpr size_t kGenreBytes = 127;
inline constexpr size_t kMatchedByBytes = 31;
inline constexpr size_t kCommentBytes = 127;
// The match evidence: "settled=<how>" and, for a fingerprint decision, ";score=<0..1>".
// The class does not read it.
inline constexpr size_t kEvidenceBytes = 63;
inline constexpr std::string_view kEvidenceSettled = "settled=";
inline constexpr std::string_view kEvidenceScore = "score=";
inline constexpr char kEvidenceSeparator = ';';

}  // namespace lumoreco::common::wire

#endif
