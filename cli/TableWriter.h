// The readable table of results, aligned in columns, for a person at a terminal.
#ifndef LUMORECO_CLI_TABLEWRITER_H
#define LUMORECO_CLI_TABLEWRITER_H

#include <string>
#include <vector>

#include "FileResult.h"

namespace lumoreco::cli {

// Number of characters (UTF-8 code points) of `text`.
size_t DisplayWidth(const std::string& text);

// `text` cut to at most `width` characters, with "…" where it was cut: at the end, or at the
// start when keepEnd is true (a path's file name matters more than its first folders).
std::string FitToWidth(const std::string& text, size_t width, bool keepEnd);

// Header, one row per file, and, when tags were asked for, the list of tag changes.
std::string FormatTable(const std::vector<FileResult>& results, bool tagsRequested, bool dryRun);

}  // namespace lumoreco::cli

#endif
