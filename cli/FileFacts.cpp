/*
 * Looks a file up with stat, following links, and turns the result into the facts it is stored
 * under; on failure the caller's facts stay untouched.
 */
#include "FileFacts.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace lumoreco::cli {

bool ReadFileFacts(const std::string& path, FileFacts& facts) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) return false;
    // Folds "." and ".." by text alone.
    facts.absolutePath = abs.lexically_normal().string();
    facts.size = static_cast<int64_t>(st.st_size);
    facts.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace lumoreco::cli
