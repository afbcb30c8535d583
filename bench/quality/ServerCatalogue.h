// The catalogue as the server stored it: every song's fingerprint, read through the server's own
// store code, so that the brute force scores exactly the words the server's index holds.
#ifndef LUMORECO_BENCH_QUALITY_SERVER_CATALOGUE_H
#define LUMORECO_BENCH_QUALITY_SERVER_CATALOGUE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumoreco::bench {

struct StoredSong {
    std::string name;  // the file name of the ingested file, without folder and extension
    std::string path;
    std::vector<uint32_t> words;
};

// false, with the store's message in *error, when the catalogue cannot be opened.
bool LoadServerCatalogue(const std::string& location, std::vector<StoredSong>& songs, std::string* error);

}  // namespace lumoreco::bench

#endif
