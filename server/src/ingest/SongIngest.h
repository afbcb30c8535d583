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

struct IngestOptions {
    double fingerprintSeconds = lumoreco::fp::kCatalogueSeconds;
    bool force = false;  // read files whose stamp has not moved too
    size_t jobs = 1;     // files read at once, each worker with a fingerprinter of its own
};

// Puts every file into the store, one transaction each, with a progress line per file on
// progress (in the order the files are done). A file that the catalogue holds with the size and
// modification time it has now is left as it is, unless force is set: an "add" that was
// interrupted goes on where it stopped.
//
// A file is keyed by its path; a file at a path the catalogue does not hold that is a song the
// catalogue has under another path (a moved or copied folder) updates that song, which takes the
// new path: the same bytes (its ingested signature) or the same audio with other tags (the same
// fingerprint, word for word, as the same decoder gives the same audio). Different recordings
// of one title have different fingerprints and stay apart.
IngestSummary IngestFiles(CatalogueStore& store, const std::vector<std::string>& arguments,
                          const IngestOptions& options, std::ostream& progress);

}  // namespace lumoreco::server

#endif
