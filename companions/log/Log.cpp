// VQ_Log: one line per call, appended to a file in the per-user temporary folder.
//
// Line layout: "YYYY-MM-DD HH:MM:SS.mmm [tag] text\n" in local time. Line breaks inside the tag
// or the text become blanks, so a call is always exactly one line and a caller's text cannot
// forge lines of its own. The level is not written: the callers use a single level.
//
// The whole line goes out in one write() on a descriptor opened with O_APPEND, so lines from
// several threads or processes never interleave. Nothing here may fail the caller: every
// problem (bad name, no folder, full disk) just drops the line, and errno is left as it was.
#include "Log.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "LogFileName.h"
#include "common/TextCut.h"
#include "os/Os.h"

namespace {

// A runaway format must not fill the disk with one line.
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr size_t kMaxTagBytes = 256;

// Appends at most limit bytes of text, cut before a UTF-8 sequence rather than inside it.
void AppendFlattened(std::string& line, const char* text, size_t length, size_t limit) {
    length = lumoreco::common::CutLength(text, length, limit, lumoreco::common::TextEncoding::Utf8);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
}

void AppendLocalTime(std::string& line) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
        line += "0000-00-00 00:00:00.000";
        return;
    }
    char stamp[64];
    const size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    line.append(stamp, length);
    std::snprintf(stamp, sizeof stamp, ".%03ld", static_cast<long>(now.tv_nsec / 1000000));
    line += stamp;
}

// The formatted text, of at most kMaxTextBytes plus the few bytes that finish a UTF-8 cut: a
// format such as "%900000000d" must not cost its full width in memory.
std::string FormatText(const char* format, va_list args) {
    if (format == nullptr) return std::string();
    char small[512];
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(small, sizeof small, format, measure);
    va_end(measure);
    if (length <= 0) return std::string();
    if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
    const size_t kept =
        static_cast<size_t>(length) < kMaxTextBytes + 4 ? static_cast<size_t>(length) : kMaxTextBytes + 4;
    std::string text(kept + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, args);
    text.resize(kept);
    return text;
}

void WriteAll(int fd, const std::string& line) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void AppendLine(const std::string& logFile, const std::string& tag, const std::string& text) {
    if (!lumolog::IsPlainLogFileName(logFile)) return;
    char folder[4096];
    if (!lumoreco::os::GetTempFolder(folder, sizeof folder)) return;

    std::string line;
    line.reserve(32 + tag.size() + text.size());
    AppendLocalTime(line);
    line += " [";
    AppendFlattened(line, tag.data(), tag.size(), kMaxTagBytes);
    line += "] ";
    AppendFlattened(line, text.data(), text.size(), kMaxTextBytes);
    line += '\n';

    const std::string path = std::string(folder) + logFile;
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    WriteAll(fd, line);
    close(fd);
}

}  // namespace

void VQ_Log(const std::string& logFile, int /*level*/, const std::string& tag, const char* format, ...) {
    const int savedErrno = errno;
    try {
        va_list args;
        va_start(args, format);
        std::string text;
        try {
            text = FormatText(format, args);
        } catch (...) {
            va_end(args);
            throw;
        }
        va_end(args);
        AppendLine(logFile, tag, text);
    } catch (...) {
        // Out of memory while building the line: the line is lost, the caller goes on.
    }
    errno = savedErrno;
}
