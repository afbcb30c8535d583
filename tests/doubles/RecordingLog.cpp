/*
 * Replaces VQ_Log with one that formats each call and appends it to a single process-wide list,
 * which the other functions read or empty.
 */
#include "RecordingLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/Log.h"

namespace {
std::vector<LogCall>& Calls() {
    static std::vector<LogCall> calls;
    return calls;
}
}  // namespace

void VQ_Log(const std::string& logFile, int level, const std::string& tag, const char* format, ...) {
    // Texts longer than 4095 bytes are cut to fit.
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    Calls().push_back(LogCall{logFile, level, tag, text});
}

// The reference is to the live list, so later calls and ClearLog show through it.
const std::vector<LogCall>& LoggedCalls() { return Calls(); }

std::vector<std::string> LoggedTexts() {
    std::vector<std::string> texts;
    for (const auto& c : Calls()) texts.push_back(c.text);
    return texts;
}

void ClearLog() { Calls().clear(); }
