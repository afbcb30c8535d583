#include "wire/QueryLineParser.h"

#include <charconv>

#include "common/WireFormat.h"

namespace lumoreco::server {

namespace {

using common::wire::kFpMark;
using common::wire::kMetaMark;
using common::wire::kMetaSeparator;
using common::wire::kSigMark;
constexpr std::string_view kLineEnd = common::wire::kQueryLineEnd;
constexpr std::string_view kComma = common::wire::kListSeparator;

bool IsKindDigit(char c) { return c == common::wire::kSignatureKind || c == common::wire::kFingerprintKind; }

bool IsFiller(std::string_view s) { return s.find_first_not_of('=') == std::string_view::npos; }

// The prefix of a line: between the kind digit and the meta marker.
std::optional<std::string_view> PrefixOf(std::string_view line) {
    if (line.empty() || !IsKindDigit(line[0])) return std::nullopt;
    const size_t meta = line.find(kMetaMark);
    if (meta == std::string_view::npos) return std::nullopt;
    return line.substr(1, meta - 1);
}

// Whether text begins as a query line of this prefix does: the kind digit, the prefix and the
// meta marker.
bool StartsQueryLine(std::string_view text, std::string_view prefix) {
    return !text.empty() && IsKindDigit(text[0]) && text.substr(1, prefix.size()) == prefix &&
           text.substr(1 + prefix.size(), kMetaMark.size()) == kMetaMark;
}

// Splits a segment where a further line of the same prefix begins.
void SplitMerged(std::string_view segment, std::string_view prefix, std::vector<std::string_view>& out) {
    size_t start = 0;
    size_t search = segment.find(kMetaMark);
    if (search != std::string_view::npos) search += kMetaMark.size();
    while (search != std::string_view::npos) {
        const size_t mark = segment.find(kMetaMark, search);
        if (mark == std::string_view::npos) break;
        search = mark + kMetaMark.size();
        if (mark < prefix.size() + 1) continue;
        const size_t lineStart = mark - prefix.size() - 1;
        if (lineStart <= start || !IsKindDigit(segment[lineStart])) continue;
        if (segment.substr(lineStart + 1, prefix.size()) != prefix) continue;
        out.push_back(segment.substr(start, lineStart - start));
        start = lineStart;
    }
    out.push_back(segment.substr(start));
}

bool ParseSigned(std::string_view s, int64_t& value) {
    if (s.empty()) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseHexWord(std::string_view s, uint32_t& value) {
    if (s.empty() || s.size() > 8) return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::vector<std::string_view> SplitAt(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, at - start));
        start = at + sep.size();
    }
}

std::string Join(const std::vector<std::string_view>& parts, size_t from, size_t to) {
    std::string joined;
    for (size_t k = from; k < to; ++k) {
        if (k > from) joined += kMetaSeparator;
        joined.append(parts[k]);
    }
    return joined;
}

// Eight values; the tag texts may hold "|" themselves. The year is the server's own text and the
// file name comes from a file system that does not allow "|" in names, so the three numbers are
// the fourth- to second-last but one values: the last five are duration, bit rate, size, year
// and the file name, and what lies before them is title, artist and album (extra "|" go to the album). Only
// if those are not numbers is the first run of three numbers further left taken.
bool ParseMeta(std::string_view text, QueryMeta& meta) {
    const auto parts = SplitAt(text, kMetaSeparator);
    if (parts.size() < 8) return false;
    auto numbersAt = [&](size_t n, int64_t& a, int64_t& b, int64_t& size) {
        return ParseSigned(parts[n], a) && ParseSigned(parts[n + 1], b) && ParseSigned(parts[n + 2], size);
    };
    for (size_t n = parts.size() - 5;; --n) {
        int64_t a = 0, b = 0, size = 0;
        if (numbersAt(n, a, b, size)) {
            meta.title = std::string(parts[0]);
            meta.artist = std::string(parts[1]);
            meta.album = Join(parts, 2, n);
            meta.tagDurationSec = a;
            meta.tagBitrateKbps = b;
            meta.fileSize = size;
            meta.year = std::string(parts[n + 3]);
            meta.fileName = Join(parts, n + 4, parts.size());
            return true;
        }
        if (n == 3) return false;
    }
}

bool ParseSignature(std::string_view text, QueryLine& line) {
    // Two words of at most eight digits and their separator; anything longer cannot be one.
    if (text.size() > 2 * 8 + kComma.size()) return false;
    const auto words = SplitAt(text, kComma);
    return words.size() == 2 && ParseHexWord(words[0], line.sig1) && ParseHexWord(words[1], line.sig2);
}

// Words up to the first one that does not read: a line cut at the sender's limit ends in a
// partial word or separator, and the words before it are still good. The list is walked in
// place, so a line of any length costs no more room than the words that are kept.
bool ParseFingerprint(std::string_view text, QueryLine& line) {
    for (size_t start = 0; line.fingerprint.size() < kMaxQueryWords;) {
        const size_t at = text.find(kComma, start);
        std::string_view token = text.substr(start, at == std::string_view::npos ? at : at - start);
        // A cut inside the separator leaves "%" or "%2" behind the last whole word.
        if (at == std::string_view::npos) token = token.substr(0, token.find('%'));
        uint32_t word = 0;
        if (!ParseHexWord(token, word)) break;
        line.fingerprint.push_back(word);
        if (at == std::string_view::npos) break;
        start = at + kComma.size();
    }
    return !line.fingerprint.empty();
}

bool Fail(std::string* error, const char* reason) {
    if (error != nullptr) *error = reason;
    return false;
}

}  // namespace

std::vector<std::string_view> SplitQueryLines(std::string_view body, size_t maxLines) {
    std::vector<std::string_view> lines;
    // The prefix is the first line's; a body that does not open with a line learns it from the
    // first segment that is one.
    std::string_view prefix;
    bool havePrefix = false;
    if (auto p = PrefixOf(body); p && p->find(kLineEnd) == std::string_view::npos) {
        prefix = *p;
        havePrefix = true;
    }
    // Lines are taken one at a time, so reading stops as soon as there are too many.
    size_t start = 0;
    size_t search = 0;
    while (lines.size() <= maxLines) {
        const size_t end = body.find(kLineEnd, search);
        const bool last = end == std::string_view::npos;
        const size_t next = last ? body.size() : end + kLineEnd.size();
        const std::string_view rest = body.substr(next);
        if (!last && !rest.empty() && !IsFiller(rest) && havePrefix && !StartsQueryLine(rest, prefix)) {
            // A line end inside a value (a title or file name that holds one, from a sender that
            // lets it through) is part of that value, not the start of another record.
            search = next;
            continue;
        }
        const std::string_view segment = body.substr(start, (last ? body.size() : end) - start);
        if (last && IsFiller(segment)) break;
        if (!havePrefix) {
            if (auto p = PrefixOf(segment)) {
                prefix = *p;
                havePrefix = true;
            }
        }
        if (havePrefix) {
            SplitMerged(segment, prefix, lines);
        } else {
            lines.push_back(segment);
        }
        if (last || IsFiller(rest)) break;
        start = search = next;
    }
    return lines;
}

std::optional<QueryLine> ParseQueryLine(std::string_view text, std::string* error) {
    QueryLine line;
    if (text.empty() || !IsKindDigit(text[0])) {
        Fail(error, "no kind digit");
        return std::nullopt;
    }
    line.kind = text[0] == common::wire::kFingerprintKind ? QueryKind::Fingerprint : QueryKind::Signature;

    const size_t meta = text.find(kMetaMark);
    if (meta == std::string_view::npos) {
        Fail(error, "no meta part");
        return std::nullopt;
    }
    line.prefix = std::string(text.substr(1, meta - 1));

    // The signature marker is searched from the right, so a tag text holding "%09sig=" cannot
    // fool it; for kind 1 it is the last one before the fingerprint marker.
    size_t fp = std::string_view::npos;
    size_t sigEnd = text.size();
    if (line.kind == QueryKind::Fingerprint) {
        fp = text.rfind(kFpMark);
        if (fp == std::string_view::npos || fp < meta) {
            Fail(error, "no fingerprint part");
            return std::nullopt;
        }
        sigEnd = fp;
    }
    const size_t sig = text.rfind(kSigMark, sigEnd);
    if (sig == std::string_view::npos || sig < meta + kMetaMark.size()) {
        Fail(error, "no signature part");
        return std::nullopt;
    }
    const size_t metaStart = meta + kMetaMark.size();
    if (!ParseMeta(text.substr(metaStart, sig - metaStart), line.meta)) {
        Fail(error, "meta part does not hold eight values");
        return std::nullopt;
    }
    const size_t sigStart = sig + kSigMark.size();
    if (!ParseSignature(text.substr(sigStart, sigEnd - sigStart), line)) {
        Fail(error, "signature is not two hexadecimal words");
        return std::nullopt;
    }
    if (line.kind == QueryKind::Fingerprint && !ParseFingerprint(text.substr(fp + kFpMark.size()), line)) {
        Fail(error, "fingerprint holds no hexadecimal word");
        return std::nullopt;
    }
    return line;
}

}  // namespace lumoreco::server
