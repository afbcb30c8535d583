// Reading one audio file into what the catalogue keeps of it: the tags through the player's tag
// library, the signature exactly as the recognition library computes it (same code, same bit
// rate from the same tags) and the long fingerprint.
#ifndef LUMORECO_SERVER_INGEST_SONG_INGEST_H
#define LUMORECO_SERVER_INGEST_SONG_INGEST_H

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {

// Reads the file; nothing with the reason in *error when its tags or its audio cannot be read.
// A file without a signature (bit rate unknown, file too short) is still a song: it is found by
// its fingerprint.
std::optional<SongInput> ReadSongFile(const std::string& path, double fingerprintSeconds, std::string* error);

struct IngestSummary {
    size_t added = 0;
    size_t updated = 0;
    size_t skipped = 0;  // unreadable, or named by an argument that names nothing
};

// Puts every file into the store, one transaction each, with a progress line per file on
// progress.
IngestSummary IngestFiles(CatalogueStore& store, const std::vector<std::string>& arguments,
                          double fingerprintSeconds, std::ostream& progress);

}  // namespace lumoreco::server

#endif
