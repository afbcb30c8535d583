#include "testkit/TempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "testkit/Files.h"

namespace lumoreco::testkit {

namespace fs = std::filesystem;

#if defined(_WIN32)
// No mkdtemp: a random name, made with create_directory, which fails for a name that exists.
TempFolder::TempFolder() {
    std::random_device seed;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "lumoreco-test-%08x", static_cast<unsigned>(seed()));
        std::error_code ec;
        if (fs::create_directory(base / name, ec)) {
            path_ = (base / name).string();
            return;
        }
    }
    throw std::runtime_error("cannot make a folder in " + base.string());
}
#else
TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumoreco-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a folder like " + pattern);
    path_ = pattern;
}
#endif

TempFolder::~TempFolder() {
    std::error_code ec;
    // remove_all cannot empty a folder the owner may not list or write; a test that locked one
    // to see how the code copes leaves it so.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(path_, ec);
}

std::string TempFolder::Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
    const std::string path = File(name);
    if (!WriteBytes(path, bytes)) throw std::runtime_error("cannot write " + path);
    return path;
}

std::vector<std::string> TempFolder::List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace lumoreco::testkit
