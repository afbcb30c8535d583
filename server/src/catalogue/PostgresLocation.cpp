#include "catalogue/PostgresLocation.h"

#include <algorithm>

namespace lumoreco::server {

namespace {

constexpr const char* kSchemes[] = {"postgresql://", "postgres://"};

size_t SchemeLength(const std::string& location) {
    for (const char* scheme : kSchemes) {
        const std::string s(scheme);
        if (location.compare(0, s.size(), s) == 0) return s.size();
    }
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded the way libpq decodes them; a broken one is kept as written.
std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexValue(s[i + 1]);
            const int lo = HexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Where a URI's parts lie, found the way libpq finds them: the user part ends at the first "@"
// unless a "/" comes first; its password follows the first ":" in it.
struct UriParts {
    size_t userBegin = 0;
    size_t userEnd = std::string::npos;        // npos: no user part
    size_t passwordBegin = std::string::npos;  // npos: no password in the user part
    size_t rest = 0;                           // the hosts, the database and the parameters
};

UriParts Split(const std::string& location, size_t schemeLength) {
    UriParts parts;
    parts.userBegin = schemeLength;
    parts.rest = schemeLength;
    const size_t stop = location.find_first_of("@/", schemeLength);
    if (stop != std::string::npos && location[stop] == '@') {
        const size_t colon = location.find(':', schemeLength);
        parts.userEnd = colon != std::string::npos && colon < stop ? colon : stop;
        if (parts.userEnd < stop) parts.passwordBegin = parts.userEnd + 1;
        parts.rest = stop + 1;
    }
    return parts;
}

// The "key=value" parameters of a query string (what follows the "?").
std::vector<std::string> Parameters(const std::string& query) {
    std::vector<std::string> out;
    size_t begin = 0;
    while (begin <= query.size()) {
        const size_t end = std::min(query.find('&', begin), query.size());
        out.push_back(query.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

bool IsPasswordParameter(const std::string& parameter) {
    return PercentDecoded(parameter.substr(0, parameter.find('='))) == "password";
}

void AddSecret(std::vector<std::string>& secrets, const std::string& raw) {
    for (const std::string& s : {raw, PercentDecoded(raw)}) {
        if (!s.empty() && std::find(secrets.begin(), secrets.end(), s) == secrets.end()) secrets.push_back(s);
    }
}

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

bool IsPostgresLocation(const std::string& location) { return SchemeLength(location) != 0; }

std::vector<std::string> LocationSecrets(const std::string& location) {
    std::vector<std::string> secrets;
    const size_t schemeLength = SchemeLength(location);
    if (schemeLength == 0) return secrets;
    const UriParts parts = Split(location, schemeLength);
    if (parts.passwordBegin != std::string::npos) {
        AddSecret(secrets, location.substr(parts.passwordBegin, parts.rest - 1 - parts.passwordBegin));
    }
    // Parameters are looked for behind the first "?" anywhere, also one that libpq would take
    // as part of the user name: what the operator meant as a password is treated as one.
    const size_t question = location.find('?', schemeLength);
    if (question != std::string::npos) {
        for (const std::string& p : Parameters(location.substr(question + 1))) {
            const size_t eq = p.find('=');
            if (eq != std::string::npos && IsPasswordParameter(p)) AddSecret(secrets, p.substr(eq + 1));
        }
    }
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return secrets;
}

std::string ShownLocation(const std::string& location) {
    const size_t schemeLength = SchemeLength(location);
    if (schemeLength == 0) return location;
    const UriParts parts = Split(location, schemeLength);
    std::string shown = location.substr(0, schemeLength);
    if (parts.userEnd != std::string::npos) {
        shown += location.substr(parts.userBegin, parts.userEnd - parts.userBegin) + "@";
    }
    const size_t question = location.find('?', parts.rest);
    shown += location.substr(parts.rest,
                             question == std::string::npos ? std::string::npos : question - parts.rest);
    if (question != std::string::npos) {
        std::string kept;
        for (const std::string& p : Parameters(location.substr(question + 1))) {
            if (p.empty() || IsPasswordParameter(p)) continue;
            kept += (kept.empty() ? "?" : "&") + p;
        }
        shown += kept;
    }
    // Whatever libpq would have read differently from the split above still loses its password
    // (a password that is also the user name hides the user name too).
    std::string afterScheme = shown.substr(schemeLength);
    for (const std::string& secret : LocationSecrets(location)) ReplaceAll(afterScheme, secret, "***");
    return shown.substr(0, schemeLength) + afterScheme;
}

std::string RedactLocationSecrets(const std::string& text, const std::string& location) {
    std::string out = text;
    if (!IsPostgresLocation(location)) return out;
    // The whole location is set aside first, so that the passwords are looked for in the rest
    // of the text only and the shown form stays readable.
    const std::string shown = ShownLocation(location);
    std::vector<std::string> pieces;
    size_t begin = 0;
    for (size_t at = out.find(location); at != std::string::npos; at = out.find(location, begin)) {
        pieces.push_back(out.substr(begin, at - begin));
        begin = at + location.size();
    }
    pieces.push_back(out.substr(begin));
    const std::vector<std::string> secrets = LocationSecrets(location);
    out.clear();
    for (size_t k = 0; k < pieces.size(); ++k) {
        for (const std::string& secret : secrets) ReplaceAll(pieces[k], secret, "***");
        out += (k > 0 ? shown : "") + pieces[k];
    }
    return out;
}

}  // namespace lumoreco::server
