/*
 * Gives the library a short symbolic link for a path it would cut, and falls back to the path
 * itself whenever a step fails.
 */
#include "LongPathLinks.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace lumoreco::cli {

std::string LongPathLinks::ForLibrary(const std::string& path) {
    if (path.size() <= kMaxLibraryPath || folder_.empty()) return path;
    std::error_code ec;
    // A relative target would be resolved from the link's own folder, so it is made absolute
    // first.
    std::filesystem::path target = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string link = folder_ + "/l" + std::to_string(next_++) + target.extension().string();
    // next_ has already moved on, so a name given up here is not tried again.
    if (link.size() > kMaxLibraryPath) return path;  // an odd extension, or a deep temporary folder
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0) return path;
    return link;
}

}  // namespace lumoreco::cli
