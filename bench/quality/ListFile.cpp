/*
 * Splits each line at its first fields - 1 tabs and stops at the first line that has too few.
 */
#include "ListFile.h"

#include <fstream>

namespace lumoreco::bench {

// Rows are appended to what the caller passes in, and those read before a bad line stay there on
// failure.
bool ReadListFile(const std::string& path, size_t fields, std::vector<std::vector<std::string>>& rows,
                  std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> row;
        // With three fields, a line of a, b, c, d between tabs gives a, b and "c<tab>d".
        size_t from = 0;
        // The last field is a path and may hold tabs of its own.
        while (row.size() + 1 < fields) {
            const size_t tab = line.find('\t', from);
            if (tab == std::string::npos) break;
            row.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        row.push_back(line.substr(from));
        if (row.size() != fields) {
            if (error) *error = "bad line in " + path + ": " + line;
            return false;
        }
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace lumoreco::bench
