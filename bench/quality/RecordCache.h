// The record fingerprints of the queries, kept in a file between the reference's runs over the
// same queries: fingerprinting thousands of files takes a minute, scoring them a few seconds.
// One line per query: the words as hexadecimal (8 digits each), a tab, the path.
#ifndef LUMORECO_BENCH_QUALITY_RECORD_CACHE_H
#define LUMORECO_BENCH_QUALITY_RECORD_CACHE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumoreco::bench {

// false when the file is missing or unreadable; a line that does not parse is left out.
bool LoadRecordCache(const std::string& file, std::map<std::string, std::vector<uint32_t>>& records);

// false, with nothing left behind, when the file cannot be written.
bool SaveRecordCache(const std::string& file, const std::map<std::string, std::vector<uint32_t>>& records);

}  // namespace lumoreco::bench

#endif
