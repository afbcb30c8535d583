/*
 * Gives the run a temporary folder of its own and points TMPDIR at it for the life of the object.
 * The destructor puts the old setting back and deletes the folder with its contents.
 */
#include "ExchangeFolder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace lumoreco::cli {

ExchangeFolder::ExchangeFolder() {
    const char* tmpdir = ::getenv("TMPDIR");
    hadTmpdir_ = tmpdir != nullptr;
    if (hadTmpdir_) savedTmpdir_ = tmpdir;
    std::string base = tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
    std::string templ = base + "/lumoreco-run-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // On failure path_ stays empty, which tells the destructor that TMPDIR was not changed.
    if (::mkdtemp(buf.data()) == nullptr) return;
    path_ = buf.data();
    ::setenv("TMPDIR", path_.c_str(), 1);
}

ExchangeFolder::~ExchangeFolder() {
    if (path_.empty()) return;
    if (hadTmpdir_)
        ::setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace lumoreco::cli
