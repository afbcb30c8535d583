/*
 * Builds the closing line of a run by counting the results once per settlement and joining the
 * nonzero counts between the total and the elapsed time.
 */
#include "Summary.h"

#include <cstdio>
#include <iterator>

namespace lumoreco::cli {

std::string FormatSummary(const std::vector<FileResult>& results, size_t notAttempted, double seconds) {
    // order and label are matched by index, so they must change together; a settlement absent from
    // order would count in the total but be named nowhere.
    const Settlement order[] = {Settlement::kSignature,         Settlement::kFingerprint,
                                Settlement::kStoredFingerprint, Settlement::kNotFound,
                                Settlement::kUnreadable,        Settlement::kFailed};
    const char* label[] = {"by signature", "by fingerprint", "by stored fingerprint",
                           "not found",    "unreadable",     "failed"};
    size_t total = results.size() + notAttempted;
    std::string out = std::to_string(total) + (total == 1 ? " file" : " files");
    std::string parts;
    for (size_t i = 0; i < std::size(order); ++i) {
        size_t n = 0;
        for (const FileResult& r : results) n += r.settled == order[i] ? 1 : 0;
        if (n == 0) continue;
        // Only the first part finds parts empty and gets the colon.
        parts += (parts.empty() ? ": " : ", ") + std::to_string(n) + " " + label[i];
    }
    if (notAttempted > 0)
        parts += (parts.empty() ? ": " : ", ") + std::to_string(notAttempted) + " not attempted";
    char time[32];
    std::snprintf(time, sizeof time, " (%.1f s)", seconds);
    return out + parts + time;
}

}  // namespace lumoreco::cli
