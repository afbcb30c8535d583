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
#include "lumoreco_fp/Fingerprint.h"

namespace lumoreco::server {

// Reads the file; nothing with the reason in *error when its tags or its audio cannot be read.
// A file without a signature (bit rate unknown, file too short) is still a song: it is found by
// its fingerprint. The fingerprinter is the calling thread's own.
std::optional<SongInput> ReadSongFile(lumoreco::fp::Fingerprinter& fingerprinter, const std::string& path,
                                      double fingerprintSeconds, std::string* error);

// The file's size and modification time now; nothing when it cannot be read.
std::optional<FileStamp> StampFile(const std::string& path);

// The name the catalogue keys a file by: its absolute, normalised path.
std::string CataloguePath(const std::string& path);

struct IngestSummary {
    size_t added = 0;
    size_t updated = 0;
    size_t unchanged = 0;  // in the catalogue with the same size and modification time: not read
    size_t skipped = 0;    // unreadable, or named by an argument that names nothing
};

// Puts every file into the store, one transaction each, with a progress line per file on
// progress. A file that the catalogue holds with the size and modification time it has now is
// left as it is, unless force is set: an "add" that was interrupted goes on where it stopped.
IngestSummary IngestFiles(CatalogueStore& store, const std::vector<std::string>& arguments,
                          double fingerprintSeconds, bool force, std::ostream& progress);

}  // namespace lumoreco::server

#endif
