/*
 * Stores fingerprints as text and reads them back by path. Saving goes through a temporary file
 * that replaces the old one only when complete; loading skips damaged lines, so one bad entry
 * doesn't cost the others.
 */
#include "RecordCache.h"

#include <cstdio>

#include "ListFile.h"

namespace lumoreco::bench {

bool LoadRecordCache(const std::string& file, std::map<std::string, std::vector<uint32_t>>& records) {
    std::vector<std::vector<std::string>> rows;
    if (!ReadListFile(file, 2, rows, nullptr)) return false;
    for (const auto& row : rows) {
        const std::string& hex = row[0];
        // A word takes exactly 8 digits, so any other length means a cut or damaged line.
        if (hex.size() % 8 != 0) continue;
        std::vector<uint32_t> words;
        bool ok = true;
        for (size_t i = 0; i < hex.size() && ok; i += 8) {
            uint32_t w = 0;
            for (size_t k = i; k < i + 8; ++k) {
                const char c = hex[k];
                // Lower case only, as %08x writes it; "0000001f" gives 31.
                const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (digit < 0) ok = false;
                w = (w << 4) | static_cast<uint32_t>(digit < 0 ? 0 : digit);
            }
            words.push_back(w);
        }
        // A later line for the same path replaces the earlier one.
        if (ok) records[row[1]] = std::move(words);
    }
    return true;
}

bool SaveRecordCache(const std::string& file, const std::map<std::string, std::vector<uint32_t>>& records) {
    const std::string part = file + ".part";
    FILE* out = std::fopen(part.c_str(), "w");
    if (out == nullptr) return false;
    bool ok = true;
    for (const auto& [path, words] : records) {
        // After the first failed write, ok skips the remaining ones.
        for (const uint32_t w : words) ok = ok && std::fprintf(out, "%08x", static_cast<unsigned>(w)) == 8;
        ok = ok && std::fprintf(out, "\t%s\n", path.c_str()) > 0;
    }
    // fclose stands first so that the file is closed even after an error; it also reports failures
    // of the final flush.
    ok = std::fclose(out) == 0 && ok;
    if (!ok || std::rename(part.c_str(), file.c_str()) != 0) {
        std::remove(part.c_str());
        return false;
    }
    return true;
}

}  // namespace lumoreco::bench
