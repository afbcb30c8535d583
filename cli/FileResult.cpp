/*
 * Turns a file's report into its settlement and evidence, and a settlement into words.
 */
#include "FileResult.h"

namespace lumoreco::cli {

const char* SettlementName(Settlement s) {
    switch (s) {
        case Settlement::kSignature:
            return "signature";
        case Settlement::kFingerprint:
            return "fingerprint";
        case Settlement::kStoredFingerprint:
            return "stored fingerprint";
        case Settlement::kNotFound:
            return "not found";
        case Settlement::kUnreadable:
            return "unreadable";
        case Settlement::kFailed:
            return "failed";
    }
    // Only a value outside the enum gets here.
    return "failed";
}

FileResult& WithEvidence(FileResult& r, const FileReport& report) {
    // A negative score leaves r.score as it was, while 0 is a real score and is kept.
    if (r.found && report.score >= 0) r.score = report.score;
    if (r.found) r.settledBy = report.settledBy;
    return r;
}

Settlement UnansweredSettlement(const FileReport& report) {
    switch (report.state) {
        case FileState::kNotFound:
            return Settlement::kNotFound;
        case FileState::kUnreadable:
            return Settlement::kUnreadable;
        // A found file has no unanswered settlement, so it shares the failed one instead of
        // passing for not found.
        case FileState::kFound:
        case FileState::kFailed:
            break;
    }
    return Settlement::kFailed;
}

}  // namespace lumoreco::cli
