// VQ_Log: one line per call, appended to a file in the per-user temporary folder.
//
// Line layout: "YYYY-MM-DD HH:MM:SS.mmm [tag] text\n" in local time. Line breaks inside the tag
// or the text become blanks, so a call is always exactly one line and a caller's text cannot
// forge lines of its own. The level is not written: the callers use a single level.
//
// The whole line goes to the file in one append (LogFile.h), so lines from several threads or
// processes never interleave. Nothing here may fail the caller: every problem (bad name, no
// folder, full disk) just drops the line, and errno is left as it was.
#include "Log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "LogFile.h"
#include "LogFileName.h"
#include "common/TextCut.h"
#include "os/Os.h"

namespace {

// A runaway format must not fill the disk with one line.
constexpr size_t kMaxTextBytes = 64 * 1024;
constexpr size_t kMaxTagBytes = 256;

// Appends at most limit bytes of text. UTF-8 text is cut before a multi-byte sequence rather than
// inside it; text in the ANSI code page may be cut anywhere.
void AppendFlattened(std::string& line, const char* text, size_t length, size_t limit) {
    length =
        lumoreco::common::CutLength(text, length, limit,
                                    lumoreco::os::kTextsAreUtf8 ? lumoreco::common::TextEncoding::Utf8
                                                                : lumoreco::common::TextEncoding::SingleByte);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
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

void AppendLine(const std::string& logFile, const std::string& tag, const std::string& text) {
    if (!lumolog::IsPlainLogFileName(logFile)) return;
    char folder[4096];
    if (!lumoreco::os::GetTempFolder(folder, sizeof folder)) return;

    std::string line;
    line.reserve(32 + tag.size() + text.size());
    lumolog::AppendLocalTime(line);
    line += " [";
    AppendFlattened(line, tag.data(), tag.size(), kMaxTagBytes);
    line += "] ";
    AppendFlattened(line, text.data(), text.size(), kMaxTextBytes);
    line += '\n';

    lumolog::AppendToFile(std::string(folder) + logFile, line);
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
