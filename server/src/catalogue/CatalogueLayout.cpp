/*
 * Keeps one list of required tables and columns and compares it with what a caller's lookup
 * reports, so the check itself needs no database access.
 */
#include "catalogue/CatalogueLayout.h"

#include <algorithm>

namespace lumoreco::server {

const std::vector<TableLayout>& CatalogueTables() {
    // Built once, on the first call, and shared by reference after that. The order matters: the
    // first gap in it is the one reported.
    static const std::vector<TableLayout> tables = {
        {"songs",
         {"id", "path", "title", "artist", "album", "genre", "year", "track", "comment", "duration_sec",
          "bitrate_kbps", "added_at", "updated_at", "file_size", "file_modified_ns"}},
        {"signatures", {"sig1", "sig2", "song_id", "origin", "seen_at", "networks"}},
        {"fingerprints", {"song_id", "words", "seconds", "digest"}},
        {"counters", {"name", "value"}},
        {"learned_claims", {"sig1", "sig2", "client", "network", "song_id", "seen_at"}},
    };
    return tables;
}

// Names must match exactly, case included; extra tables and columns pass. If signatures lacks
// networks, the result is "column networks of table signatures is missing".
std::string MissingFromLayout(
    const std::function<std::vector<std::string>(const std::string& table)>& columnsOf) {
    for (const TableLayout& table : CatalogueTables()) {
        const std::vector<std::string> present = columnsOf(table.name);
        if (present.empty()) return std::string("table ") + table.name + " is missing";
        for (const char* column : table.columns) {
            if (std::find(present.begin(), present.end(), column) == present.end()) {
                return std::string("column ") + column + " of table " + table.name + " is missing";
            }
        }
    }
    return {};
}

}  // namespace lumoreco::server
