// Answer lines as the recognition library reads them: an answer code, and for code 1 the song's
// fields behind a tab, tab-separated, the line ended by a line feed.
//
//   field 0  answer identifier (decimal)      field 5  track, up to 31 bytes
//   field 1  title, up to 127 bytes           field 6  genre, up to 127 bytes
//   field 2  artist, up to 127 bytes          field 7  how it was recognised, up to 31 bytes
//   field 3  album, up to 255 bytes           field 8  playing time in seconds (decimal)
//   field 4  year, up to 31 bytes, echoed     field 9  comment, up to 127 bytes
//            back in the next query lines      field 10 the match evidence, up to 63 bytes
//                                                       (docs/internals/ANSWER_FORMAT.md)
//
// (common::wire::AnswerField names the positions.) The library does not read fields 4 to 9; the
// recognition service decides what goes into them.
#ifndef LUMORECO_SERVER_PROTOCOL_ANSWER_BUILDER_H
#define LUMORECO_SERVER_PROTOCOL_ANSWER_BUILDER_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoreco::server {

enum AnswerCode : int {
    kAnswerRetry = 0,    // not settled: the client is to ask again, with the fingerprint
    kAnswerFound = 1,    // fields follow
    kAnswerUnknown = 2,  // the server does not know the file
};

struct AnswerFields {
    uint32_t answerId = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string year;
    std::string track;
    std::string genre;
    std::string matchedBy;
    int64_t durationSec = 0;
    std::string comment;
    // "settled=<how>[;score=<0..1>]"; empty for none. The class does not read it, so it goes out
    // only when it fits behind the fields as they would stand without it.
    std::string evidence;
};

// "0\n" or "2\n".
std::string BuildCodeLine(AnswerCode code);

// "1\t<fields>\n" with every text cleaned of tabs, line ends and zero bytes (which would shift
// the fields or the lines) and cut to its field's length without splitting a UTF-8 sequence.
// When the line would exceed maxLineBytes (line feed included) the less important texts are
// shortened first: fields 9, 6, 7, 5, 4, then album, artist and title.
std::string BuildFoundLine(const AnswerFields& fields, size_t maxLineBytes);

// The cleaning and cutting of one text, on its own.
std::string CleanAnswerText(const std::string& text, size_t maxBytes);

}  // namespace lumoreco::server

#endif
