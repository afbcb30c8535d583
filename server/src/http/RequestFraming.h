// The checks on a request's head before any of its body is read: how many header fields, how
// long the head is, and whether the body's length is stated one unambiguous way. A request
// whose framing two parties could read differently (a field name that is not a token, as with a
// space before its colon, two Content-Length fields, one that is not a
// number, Content-Length beside Transfer-Encoding, a transfer coding other than chunked) is
// refused and its connection closed, so no second request can hide in its body. A chunked body
// gets 411: a body must state its length, so that one over the limit is refused at once.
#ifndef LUMORECO_SERVER_HTTP_REQUEST_FRAMING_H
#define LUMORECO_SERVER_HTTP_REQUEST_FRAMING_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/WireFormat.h"

namespace lumoreco::server {

struct HeadLimits {
    size_t maxHeaderCount = 64;
    size_t maxHeaderBytes = 16384;  // request line and header fields
    size_t maxBodyBytes = common::wire::kMaxQueryBodyBytes;
};

struct HeadVerdict {
    int status = 0;  // 0: go on reading the body; otherwise the answer's status
    std::string reason;
    size_t contentLength = 0;  // when the head gave one (otherwise 0: no body)
};

using HeaderFields = std::vector<std::pair<std::string_view, std::string_view>>;

HeadVerdict CheckRequestHead(const HeaderFields& fields, size_t headBytes, const HeadLimits& limits);

bool HeaderNameIs(std::string_view name, std::string_view wanted);  // case-insensitive

}  // namespace lumoreco::server

#endif
