// One JSON object per file (JSON Lines), for scripts.
//
// Written with nlohmann::json, which escapes what JSON requires and, told to, replaces bytes that
// are not UTF-8 instead of refusing the whole line. A path is any bytes, though, and a replaced
// byte no longer names the file: such a path also goes out whole as "path_bytes", percent-encoded
// (TextForms.h), so a script can always find the file again.
#ifndef LUMORECO_CLI_JSONWRITER_H
#define LUMORECO_CLI_JSONWRITER_H

#include <string>

#include "FileResult.h"

namespace lumoreco::cli {

// The object of one file on one line, without the line end.
std::string JsonLine(const FileResult& r, bool withFingerprint, bool tagsRequested, bool dryRun);

}  // namespace lumoreco::cli

#endif
