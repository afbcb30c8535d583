// A log that keeps every call in memory, so tests can read the markers back.
#ifndef LUMORECO_TESTS_RECORDING_LOG_H
#define LUMORECO_TESTS_RECORDING_LOG_H

#include <string>
#include <vector>

struct LogCall {
    std::string file;
    int level = 0;
    std::string tag;
    std::string text;  // the formatted text
};

// Every VQ_Log call since the last ClearLog().
const std::vector<LogCall>& LoggedCalls();
// Only the formatted texts, in order.
std::vector<std::string> LoggedTexts();
void ClearLog();

#endif
