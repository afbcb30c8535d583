/*
 * Builds the text of log lines and appends it to one stream that concurrent workers share. Write
 * formats a request's record and decisions in full before it takes the mutex, so workers wait on
 * each other only for the output and the flush. Client text goes through EscapeLogText byte by
 * byte, or through EscapeLogWords, which applies it between spaces.
 */
#include "service/RequestLog.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace lumoreco::server {

namespace {

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // Formatting runs outside the log's mutex, so the conversion must fill a caller's buffer, not
    // gmtime's shared one.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be signed; without the cast a byte such as 0xc3 would be negative and
        // index outside kHex.
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7f && b != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        }
    }
    return out;
}

std::string EscapeLogWords(std::string_view note) {
    std::string out;
    size_t from = 0;
    // The bound includes note.size(), so a trailing space still yields its empty last piece. "a
    // b" splits into "a", "" and "b" and comes out unchanged.
    while (from <= note.size()) {
        const size_t space = std::min(note.find(' ', from), note.size());
        if (from > 0) out += ' ';
        out += EscapeLogText(note.substr(from, space - from));
        from = space + 1;
    }
    return out;
}

std::string FormatRequestRecord(const RequestRecord& r) {
    std::string line = EscapeLogText(r.remote) + " " + EscapeLogText(r.method) + " " + EscapeLogText(r.path) +
                       " " + std::to_string(r.status);
    if (r.answered) {
        line += " lines=" + std::to_string(r.stats.lines) + " hits=" + std::to_string(r.stats.found) +
                " unknown=" + std::to_string(r.stats.unknown) + " open=" + std::to_string(r.stats.open);
        if (r.stats.unreadable != 0) line += " unreadable=" + std::to_string(r.stats.unreadable);
        if (r.stats.learned != 0) line += " learned=" + std::to_string(r.stats.learned);
        if (r.stats.learnFailed != 0) line += " learn_failed=" + std::to_string(r.stats.learnFailed);
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, " %.2fms", r.milliseconds);
    line += ms;
    if (!r.note.empty()) line += " (" + EscapeLogWords(r.note) + ")";
    return line;
}

std::string FormatLineDecision(const std::string& remote, const LineDecision& d) {
    char text[160];
    // The remote address is joined on afterwards, outside the fixed buffer, so its length cannot
    // cut off the score or the reason.
    std::snprintf(text, sizeof text, " line %zu: %s %u score=%.2f ber=%.3f (%s)", d.line,
                  d.matched ? "match" : "no match, best", d.songId, d.score, d.bitErrorRate,
                  matching::ReasonName(d.reason));
    return EscapeLogText(remote) + text;
}

void RequestLog::Write(const RequestRecord& record) {
    // The request line and the lines of its decisions are written at once, never interleaved
    // with another request's.
    std::string text = TimeStamp() + " " + FormatRequestRecord(record) + "\n";
    if (record.answered) {
        for (const LineDecision& d : record.stats.decisions)
            text += TimeStamp() + " " + FormatLineDecision(record.remote, d) + "\n";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << text;
    out_.flush();
}

void RequestLog::Message(const std::string& text) {
    const std::string line = TimeStamp() + " " + text + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << line;
    out_.flush();
}

}  // namespace lumoreco::server
