// One JSON object per file (JSON Lines), for scripts.
#ifndef LUMORECO_CLI_JSONWRITER_H
#define LUMORECO_CLI_JSONWRITER_H

#include <string>

#include "FileResult.h"

namespace lumoreco::cli {

// A JSON string literal of `text`, quotes included. Invalid UTF-8 (a path may hold any bytes)
// becomes U+FFFD so that the output is always valid JSON.
std::string JsonString(const std::string& text);

// The object of one file on one line, without the line end.
std::string JsonLine(const FileResult& r, bool withFingerprint, bool tagsRequested, bool dryRun);

}  // namespace lumoreco::cli

#endif
