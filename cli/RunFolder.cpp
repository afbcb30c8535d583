#include "RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumoreco::cli {
namespace {

constexpr const char* kNamePrefix = "lumoreco-run-";
constexpr const char* kLockName = "/run.lock";
// A folder without its lock file may belong to a run that is starting this very moment; only one
// this old is taken for a leftover.
constexpr time_t kUnlockedGraceSeconds = 600;

std::string BaseFolder() {
    const char* tmpdir = ::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] == '/' ? tmpdir : "/tmp";
}

// Whether the folder at path, one of ours by its name, was left by a run that has ended: it is
// our own real folder, and its lock can be had (its holder is gone) or it never got one.
bool IsStale(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    const std::string lock = path + kLockName;
    int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT && ::time(nullptr) - st.st_mtime > kUnlockedGraceSeconds;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace

int RunFolder::RemoveStale(const std::string& base) {
    std::vector<std::string> stale;
    DIR* d = ::opendir(base.c_str());
    if (d == nullptr) return 0;
    const size_t prefixLength = std::strlen(kNamePrefix);
    while (struct dirent* e = ::readdir(d)) {
        if (std::strncmp(e->d_name, kNamePrefix, prefixLength) != 0) continue;
        const std::string path = base + "/" + e->d_name;
        if (IsStale(path)) stale.push_back(path);
    }
    ::closedir(d);
    int removed = 0;
    for (const std::string& path : stale) {
        std::error_code ec;
        if (std::filesystem::remove_all(path, ec) > 0 && !ec) ++removed;
    }
    return removed;
}

RunFolder::RunFolder() {
    const std::string base = BaseFolder();
    RemoveStale(base);
    std::string templ = base + "/" + kNamePrefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) return;
    const std::string folder = buf.data();
    // The lock is taken under another name and then renamed into place, so that the lock file
    // is never seen unlocked while this run lives: another run would take the folder for stale.
    const std::string unready = folder + kLockName + ".new";
    lockFd_ = ::open(unready.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool locked = lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0 &&
                        ::rename(unready.c_str(), (folder + kLockName).c_str()) == 0;
    if (!locked) {
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = -1;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        return;
    }
    path_ = folder;
}

RunFolder::~RunFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    ::close(lockFd_);
}

}  // namespace lumoreco::cli
