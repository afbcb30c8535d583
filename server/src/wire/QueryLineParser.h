// Splitting a decoded query body into lines, and reading one line.
//
// A line reads
//   <kind><prefix>%09meta=<title>|<artist>|<album>|<duration>|<kbps>|<size>|<year>|<file>%09sig=<x>%2C<y>
// followed, for kind 1, by %09fp=<w0>%2C<w1>...; lines are joined by %0D%0A. The separators come
// percent-encoded, but the values do not: a title may hold "|", "%" or a tab. The parser therefore
// anchors on the fixed markers and reads the numbers from the right-hand side of the meta part.
#ifndef LUMORECO_SERVER_PROTOCOL_QUERY_LINE_PARSER_H
#define LUMORECO_SERVER_PROTOCOL_QUERY_LINE_PARSER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/QueryLine.h"

namespace lumoreco::server {

// Most fingerprint words read from one line; the library sends 256.
inline constexpr size_t kMaxQueryWords = 4096;

// The lines of a body, in order. A sender cuts an over-long line at its limit, losing its line
// end, so the next line follows it directly; such a pair is split again where the second line's
// "<kind><prefix>%09meta=" begins, so that every query line still gets its own answer line. The
// body's tail behind the last line end (empty, or the codec's "=" filler) is not a line.
// Reading stops once more than maxLines lines are found, so a body of countless line ends costs
// no more than the lines a query may have; the caller refuses such a body.
std::vector<std::string_view> SplitQueryLines(std::string_view body, size_t maxLines = SIZE_MAX);

// A parsed line, or nothing with the reason in *error.
std::optional<QueryLine> ParseQueryLine(std::string_view line, std::string* error = nullptr);

}  // namespace lumoreco::server

#endif
