#include "ServerCatalogue.h"

#include <filesystem>
#include <utility>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::bench {

bool LoadServerCatalogue(const std::string& location, std::vector<StoredSong>& songs, std::string* error) {
    try {
        const auto store = server::OpenCatalogue(location, server::OpenMode::MustExist);
        // The store holds its lock through the walk, so the songs' fields are read after it.
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> fingerprints;
        store->ForEachFingerprint([&](uint32_t id, std::vector<uint32_t> words) {
            fingerprints.emplace_back(id, std::move(words));
        });
        for (auto& [id, words] : fingerprints) {
            const auto fields = store->GetSong(id);
            if (!fields) continue;
            songs.push_back(
                {std::filesystem::path(fields->path).stem().string(), fields->path, std::move(words)});
        }
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    return true;
}

}  // namespace lumoreco::bench
