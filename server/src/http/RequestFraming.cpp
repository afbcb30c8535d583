#include "http/RequestFraming.h"

namespace lumoreco::server {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only digits, and no more of them than a size can hold.
bool ParseLength(std::string_view text, size_t& value) {
    text = Trim(text);
    if (text.empty() || text.size() > 18) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

// A field name is a token: no white space (a space before the colon makes a name that one party
// trims and another does not), no separators, no controls.
bool IsToken(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

bool HeaderNameIs(std::string_view name, std::string_view wanted) {
    if (name.size() != wanted.size()) return false;
    for (size_t k = 0; k < name.size(); ++k) {
        char a = name[k];
        char b = wanted[k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

HeadVerdict CheckRequestHead(const HeaderFields& fields, size_t headBytes, const HeadLimits& limits) {
    if (fields.size() > limits.maxHeaderCount) return {431, "too many header fields", 0};
    if (headBytes > limits.maxHeaderBytes) return {431, "header too large", 0};
    size_t lengths = 0;
    size_t codings = 0;
    size_t length = 0;
    bool lengthReadable = true;
    bool chunked = false;
    for (const auto& [name, value] : fields) {
        if (!IsToken(name)) return {400, "malformed header field name", 0};
        if (HeaderNameIs(name, "Content-Length")) {
            ++lengths;
            lengthReadable = lengthReadable && ParseLength(value, length);
        } else if (HeaderNameIs(name, "Transfer-Encoding")) {
            ++codings;
            chunked = HeaderNameIs(Trim(value), "chunked");
        }
    }
    if (lengths > 1) return {400, "more than one Content-Length", 0};
    if (lengths == 1 && !lengthReadable) return {400, "Content-Length is not a number", 0};
    if (lengths == 1 && codings > 0) return {400, "Content-Length with Transfer-Encoding", 0};
    if (codings > 1 || (codings == 1 && !chunked)) return {400, "transfer coding other than chunked", 0};
    // A chunked body is refused before any of it is read: the HTTP library reads the chunk
    // sizes itself and never shows them, so a chunk announced far above the body limit could
    // only be refused once its bytes arrived, or held until the time-out if they never do.
    // Every client of this server states its body's length.
    if (codings == 1) return {411, "a body needs Content-Length", 0};
    if (lengths == 1 && length > limits.maxBodyBytes) return {413, "body too large", 0};
    HeadVerdict go;
    go.contentLength = lengths == 1 ? length : 0;
    return go;
}

}  // namespace lumoreco::server
