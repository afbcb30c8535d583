// The one-line summary at the end of a run.
#ifndef LUMORECO_CLI_SUMMARY_H
#define LUMORECO_CLI_SUMMARY_H

#include <string>
#include <vector>

#include "FileResult.h"

namespace lumoreco::cli {

// "5 files: 2 by signature, 1 by fingerprint, 1 not found, 1 failed (3.2 s)"; counts that are 0
// are left out, and files never attempted (the run stopped) are named at the end.
std::string FormatSummary(const std::vector<FileResult>& results, size_t notAttempted, double seconds);

}  // namespace lumoreco::cli

#endif
