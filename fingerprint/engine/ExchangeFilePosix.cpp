#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <vector>

#include "ExchangeFileOs.h"

namespace lumoreco::engine::os {

namespace {

// A live run takes its lock right after creating the file; younger files are left alone even
// when unlocked, so that no run removes another's in that moment.
constexpr std::chrono::seconds kMinimumStaleAge{2};

int Fd(FileHandle file) { return static_cast<int>(file); }

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IsReplacementName(const char* name) {
    const size_t prefix = sizeof kReplacementPrefix - 1;
    if (std::strncmp(name, kReplacementPrefix, prefix) != 0) return false;
    const char* rest = name + prefix;
    if (std::strlen(rest) != kReplacementRandomChars) return false;
    for (const char* c = rest; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// Removes one candidate when it is a plain file of ours that nobody holds locked.
bool RemoveIfStale(int folder, const char* name) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) return false;
    const auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(named.st_mtime);
    if (age < kMinimumStaleAge) return false;
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat opened {};
    // The lock is held by a live run from creation to rename; only a dead run's file is free.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino) {
        removed = ::unlinkat(folder, name, 0) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

bool OpenForReading(const std::string& path, OpenedFile* file, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ELOOP ? "exchange file is a symbolic link: " + path
                                : SystemError("cannot open the exchange file") + ": " + path;
        return false;
    }
    file->handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        *error = SystemError("cannot read the exchange file");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "exchange file is not a regular file: " + path;
        return false;
    }
    file->size = static_cast<uint64_t>(info.st_size);
    file->permissions = static_cast<uint32_t>(info.st_mode & 07777);
    return true;
}

namespace {

// pread and pwrite may move less than asked; this repeats one until the whole range is moved.
template <typename Byte, typename Call>
bool MoveWhole(Byte* p, size_t size, uint64_t offset, Call call) {
    while (size > 0) {
        const ssize_t n = call(p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

bool ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset) {
    return MoveWhole(static_cast<unsigned char*>(buffer), size, offset,
                     [&](unsigned char* p, size_t n, off_t at) { return ::pread(Fd(file), p, n, at); });
}

bool WriteAt(FileHandle file, const void* buffer, size_t size, uint64_t offset) {
    return MoveWhole(
        static_cast<const unsigned char*>(buffer), size, offset,
        [&](const unsigned char* p, size_t n, off_t at) { return ::pwrite(Fd(file), p, n, at); });
}

void Close(FileHandle* file) {
    if (*file != kNoFile) ::close(Fd(*file));
    *file = kNoFile;
}

bool CreateReplacement(const std::string& path, uint32_t permissions, FileHandle* file,
                       std::string* replacementPath, std::string* error) {
    std::string pattern =
        FolderOf(path) + "/" + kReplacementPrefix + std::string(kReplacementRandomChars, 'X');
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file new (O_EXCL) and private, so nothing can be slipped in its place.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = SystemError("cannot create the new exchange file");
        return false;
    }
    *file = fd;
    *replacementPath = name.data();
    // Held until the file is renamed into place: it tells other runs this one is alive.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd, static_cast<mode_t>(permissions)) != 0) {
        *error = SystemError("cannot prepare the new exchange file");
        return false;
    }
    return true;
}

bool CommitReplacement(FileHandle* file, const std::string& replacementPath, const std::string& path,
                       std::string* error) {
    if (*file == kNoFile) {
        *error = "no new exchange file";
        return false;
    }
    if (::fsync(Fd(*file)) != 0) {
        *error = SystemError("cannot write the new exchange file");
        return false;
    }
    // rename replaces the directory entry itself, never what it might point to. The file stays
    // open, and so locked, until it has its final name.
    if (::rename(replacementPath.c_str(), path.c_str()) != 0) {
        *error = SystemError("cannot replace the exchange file");
        return false;
    }
    // The data is on disk already: a failing close cannot undo the replacement.
    Close(file);
    return true;
}

void AbandonReplacement(FileHandle* file, const std::string& replacementPath) {
    Close(file);
    if (!replacementPath.empty()) ::unlink(replacementPath.c_str());
}

size_t RemoveStaleReplacements(const std::string& path) {
    const int folder = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return 0;
    }
    // Names first, removal after, so the listing is not read while it changes.
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        if (IsReplacementName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    size_t removed = 0;
    for (const std::string& name : candidates) removed += RemoveIfStale(folder, name.c_str()) ? 1 : 0;
    ::closedir(listing);
    return removed;
}

}  // namespace lumoreco::engine::os
