// The benchmark's list files: one tab-separated line per entry, the last field a path.
#ifndef LUMORECO_BENCH_QUALITY_LIST_FILE_H
#define LUMORECO_BENCH_QUALITY_LIST_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace lumoreco::bench {

// Rows of exactly `fields` fields; empty lines are skipped. false, with a reason in *error,
// when the file cannot be read or a line has fewer fields.
bool ReadListFile(const std::string& path, size_t fields, std::vector<std::vector<std::string>>& rows,
                  std::string* error);

}  // namespace lumoreco::bench

#endif
