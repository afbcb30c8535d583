/*
 * Turns a mixed list of file and folder arguments into one flat list of files, setting aside the
 * arguments that cannot be found. The extension test applies only to what a folder walk meets, and
 * duplicates stay when arguments overlap.
 */
#include "ingest/AudioFileWalk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string_view>

namespace lumoreco::server {

namespace fs = std::filesystem;

bool HasAudioExtension(const std::string& path) {
    // The same list as the command-line tool's walker, so a folder is seen alike on both sides.
    static constexpr std::array<std::string_view, 17> kExtensions = {
        ".mp3", ".ogg", ".oga", ".opus", ".flac", ".wav", ".m4a", ".aac", ".wma",
        ".asf", ".ape", ".wv",  ".mpc",  ".aiff", ".aif", ".mp4", ".mka"};
    std::string ext = fs::path(path).extension().string();
    // Lower-casing lets "Song.MP3" match ".mp3"; the unsigned char parameter matters because
    // tolower is undefined for negative values.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kExtensions.begin(), kExtensions.end(), ext) != kExtensions.end();
}

FileWalk CollectAudioFiles(const std::vector<std::string>& arguments) {
    FileWalk walk;
    for (const std::string& arg : arguments) {
        std::error_code ec;
        const auto status = fs::status(arg, ec);
        // An argument whose status cannot be read also counts as missing, even if something exists
        // there.
        if (ec || !fs::exists(status)) {
            walk.missing.push_back(arg);
            continue;
        }
        if (!fs::is_directory(status)) {
            walk.files.push_back(arg);
            continue;
        }
        std::vector<std::string> found;
        fs::recursive_directory_iterator it(arg, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // A separate error code, so that an entry whose type cannot be read is passed over
            // without ending the walk.
            std::error_code fileEc;
            if (it->is_regular_file(fileEc) && HasAudioExtension(it->path().string())) {
                found.push_back(it->path().string());
            }
        }
        // Directory iteration order is unspecified; sorting makes the result repeatable.
        std::sort(found.begin(), found.end());
        walk.files.insert(walk.files.end(), found.begin(), found.end());
    }
    return walk;
}

}  // namespace lumoreco::server
