#include "FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumoreco::cli {
namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CopyAll(int from, int to, std::string& error) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = Reason("cannot read the file");
            return false;
        }
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                error = Reason("cannot write the copy");
                return false;
            }
            done += put;
        }
    }
}

bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

int64_t FileReplacement::OriginalMtimeNs() const {
    return static_cast<int64_t>(original_.st_mtim.tv_sec) * 1000000000 + original_.st_mtim.tv_nsec;
}

bool FileReplacement::Begin(const std::string& path, std::string& error) {
    // The link's target is replaced, not the link: the link keeps leading to the song.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        error = Reason("cannot find the file");
        return false;
    }
    target_ = resolved;
    const int original = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (original < 0) {
        error = Reason("cannot open the file");
        return false;
    }
    bool ok = ::fstat(original, &original_) == 0;
    if (!ok) error = Reason("cannot examine the file");
    if (ok && !S_ISREG(original_.st_mode)) {
        error = "not a regular file";
        ok = false;
    }
    if (ok && original_.st_nlink > 1) {
        error = "the file has " + std::to_string(original_.st_nlink) +
                " hard links; a rewritten copy would part it from the others, so it is left as it is";
        ok = false;
    }
    // A copy owned by this process that cannot be given the original's owner would hand the file
    // to someone else.
    if (ok && original_.st_uid != ::geteuid() && ::geteuid() != 0) {
        error = "the file belongs to another user; it is left as it is";
        ok = false;
    }
    if (ok) {
        std::string pattern = FolderOf(target_) + "/." + NameOf(target_) + ".lumoreco-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // mkostemp creates with O_EXCL and mode 0600: a planted file or link under the name fails it.
        const int copy = ::mkostemp(name.data(), O_CLOEXEC);
        if (copy < 0) {
            error = Reason("cannot create a copy beside the file");
            ok = false;
        } else {
            copy_ = name.data();
            ok = CopyAll(original, copy, error);
            if (ok && ::fsync(copy) != 0) {
                error = Reason("cannot sync the copy");
                ok = false;
            }
            ::close(copy);
        }
    }
    ::close(original);
    if (!ok) Discard();
    return ok;
}

bool FileReplacement::Commit(std::string& error) {
    const int copy = ::open(copy_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (copy < 0) {
        error = Reason("cannot reopen the copy");
        Discard();
        return false;
    }
    bool ok = true;
    if ((original_.st_uid != ::geteuid() || original_.st_gid != ::getegid()) &&
        ::fchown(copy, original_.st_uid, original_.st_gid) != 0) {
        // A group this user is not in cannot be given; the copy would change the file's group.
        error = Reason("cannot give the copy the file's owner and group");
        ok = false;
    }
    if (ok && ::fchmod(copy, original_.st_mode & 07777) != 0) {
        error = Reason("cannot give the copy the file's mode");
        ok = false;
    }
    // The access time stays; the modification time is the write's, as for a write in place.
    const struct timespec times[2] = {original_.st_atim, {0, UTIME_OMIT}};
    if (ok && ::futimens(copy, times) != 0) {
        error = Reason("cannot set the copy's times");
        ok = false;
    }
    if (ok && ::fsync(copy) != 0) {
        error = Reason("cannot sync the copy");
        ok = false;
    }
    ::close(copy);
    // Someone who wrote the file meanwhile keeps what they wrote. (A write between this check
    // and the rename is lost; the window is a system call wide.)
    struct stat now {};
    if (ok && (::lstat(target_.c_str(), &now) != 0 || !SameFileUnchanged(now, original_))) {
        error = "the file changed while its tags were being written";
        ok = false;
    }
    if (ok && ::rename(copy_.c_str(), target_.c_str()) != 0) {
        error = Reason("cannot rename the copy over the file");
        ok = false;
    }
    if (!ok) {
        Discard();
        return false;
    }
    committed_ = true;
    // The rename itself lasts once the folder is synced.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void FileReplacement::Discard() {
    if (!copy_.empty() && !committed_) ::unlink(copy_.c_str());
    copy_.clear();
}

FileReplacement::~FileReplacement() { Discard(); }

}  // namespace lumoreco::cli
