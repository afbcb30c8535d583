#include "JsonWriter.h"

#include <cstdio>

namespace lumoreco::cli {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t len;
    uint32_t cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else
        return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

void AppendField(std::string& out, const char* key, const std::string& jsonValue) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += jsonValue;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (len > 1) {
            out.append(text, i, len);
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string JsonLine(const FileResult& r, bool withFingerprint, bool tagsRequested, bool dryRun) {
    std::string out = "{";
    AppendField(out, "path", JsonString(r.path));
    AppendField(out, "title", JsonString(r.title));
    AppendField(out, "artist", JsonString(r.artist));
    AppendField(out, "album", JsonString(r.album));
    AppendField(out, "found", r.found ? "true" : "false");
    AppendField(out, "settled", JsonString(SettlementName(r.settled)));
    if (r.outcome) {
        AppendField(out, "outcome", std::to_string(r.outcome->outcome));
        AppendField(out, "sig1", std::to_string(r.outcome->sig1));
        AppendField(out, "sig2", std::to_string(r.outcome->sig2));
        AppendField(out, "answer_id", std::to_string(r.outcome->answerId));
    }
    if (withFingerprint) {
        std::string words;
        if (r.fingerprint) {
            words = "[";
            for (size_t i = 0; i < r.fingerprint->size(); ++i) {
                if (i) words += ',';
                words += std::to_string((*r.fingerprint)[i]);
            }
            words += ']';
        } else {
            words = "null";
        }
        AppendField(out, "fingerprint", words);
    }
    if (tagsRequested) {
        std::string changes = "[";
        for (size_t i = 0; i < r.tagChanges.size(); ++i) {
            const TagChange& c = r.tagChanges[i];
            if (i) changes += ',';
            changes += "{\"field\":" + JsonString(c.field) + ",\"from\":" + JsonString(c.from) +
                       ",\"to\":" + JsonString(c.to) + "}";
        }
        changes += ']';
        AppendField(out, dryRun ? "tag_changes_planned" : "tag_changes", changes);
        if (!r.tagError.empty()) AppendField(out, "tag_error", JsonString(r.tagError));
    }
    out += '}';
    return out;
}

}  // namespace lumoreco::cli
