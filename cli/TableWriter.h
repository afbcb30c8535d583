// The readable table of results, aligned in columns, for a person at a terminal.
#ifndef LUMORECO_CLI_TABLEWRITER_H
#define LUMORECO_CLI_TABLEWRITER_H

#include <string>
#include <vector>

#include "FileResult.h"

namespace lumoreco::cli {

// Columns `text` takes on a terminal: two for East Asian wide characters, none for combining
// marks, one for the others (a byte that is not UTF-8 counts as one).
size_t DisplayWidth(const std::string& text);

// `text` cut to at most `width` columns, never inside a character, with "…" where it was cut: at the end, or
// at the start when keepEnd is true (a path's file name matters more than its first folders).
std::string FitToWidth(const std::string& text, size_t width, bool keepEnd);

// Header, one row per file, and, when tags were asked for, the list of tag changes. With columns
// (a terminal's width) the rows fit it: the widest columns are cut first, with "…"; a terminal too
// narrow for every column at its least gets one "NAME value" line per field and file instead.
std::string FormatTable(const std::vector<FileResult>& results, bool tagsRequested, bool dryRun,
                        size_t columns = 0);

}  // namespace lumoreco::cli

#endif
