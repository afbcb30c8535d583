#include "service/RequestLog.h"

#include <cstdio>
#include <ctime>

namespace lumoreco::server {

namespace {

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

std::string FormatRequestRecord(const RequestRecord& r) {
    std::string line = r.remote + " " + r.method + " " + r.path + " " + std::to_string(r.status);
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
    if (!r.note.empty()) line += " (" + r.note + ")";
    return line;
}

void RequestLog::Write(const RequestRecord& record) { Message(FormatRequestRecord(record)); }

void RequestLog::Message(const std::string& text) {
    const std::string line = TimeStamp() + " " + text + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << line;
    out_.flush();
}

}  // namespace lumoreco::server
