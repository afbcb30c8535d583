// POSIX implementation of the OS layer.
//
//   GetTempFolder          a private folder "lumoreco-<uid>" under $TMPDIR (else /tmp)
//   GetOwnModulePath       the file mapped at this code's address (/proc/self/maps), else dladdr
//   RunProgramAndWait      posix_spawn with an argument vector and no inherited descriptors, waitpid
//   FindLastPathSeparator  strrchr
//   ServerTextToSystem     nothing: the system's texts are UTF-8 too
//   GetFileSizeLow         stat
//   GetTickCountMs         CLOCK_MONOTONIC
//   CreateExchangeFile     open(O_NOFOLLOW | O_CREAT | O_TRUNC), mode 0600
//   TryLockFile            open(O_NOFOLLOW | O_CREAT), mode 0600, flock(LOCK_EX | LOCK_NB)
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os/Os.h"

extern char** environ;

namespace lumoreco::os {

namespace {

bool CopyOut(const std::string& text, char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    if (text.size() + 1 > size) {
        buf[0] = '\0';
        return false;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

// The folder must be a real directory (not a link), owned by us and closed to everyone else.
bool IsPrivateFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0) return false;
    return true;
}

}  // namespace

bool GetTempFolder(char* buf, size_t size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    const char* base = std::getenv("TMPDIR");
    if (base == nullptr || base[0] != '/') base = "/tmp";
    std::string folder = base;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder != "/") folder += '/';
    folder += "lumoreco-" + std::to_string(static_cast<unsigned long>(geteuid()));

    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (!IsPrivateFolder(folder)) return false;
    return CopyOut(folder + '/', buf, size);
}

namespace {

// The file mapped at address, from the kernel's list of this process's mappings. It names every
// file by its absolute path, whatever name the program or library was started or loaded by.
bool FindMappedFile(uintptr_t address, std::string& path) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    bool found = false;
    char line[PATH_MAX + 256];
    while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
        // "start-end perms offset dev inode   /path", the path possibly with blanks in it.
        unsigned long long start = 0, end = 0;
        if (std::sscanf(line, "%llx-%llx", &start, &end) != 2) continue;
        if (address < start || address >= end) continue;
        const char* file = std::strchr(line, '/');
        if (file == nullptr) break;
        path = file;
        if (!path.empty() && path.back() == '\n') path.pop_back();
        // A file replaced on disk since it was mapped still lies in the same folder.
        const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() &&
            path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            path.resize(path.size() - deleted.size());
        }
        found = true;
    }
    std::fclose(maps);
    return found;
}

}  // namespace

bool GetOwnModulePath(char* buf, size_t size) {
    if (buf != nullptr && size > 0) buf[0] = '\0';
    std::string path;
    if (FindMappedFile(reinterpret_cast<uintptr_t>(&GetOwnModulePath), path)) return CopyOut(path, buf, size);

    // Without /proc: the loader's name for the module, made absolute against the working folder.
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&GetOwnModulePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return false;
    }
    char resolved[PATH_MAX];
    return CopyOut(realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname, buf, size);
}

bool RunProgramAndWait(const char* program, const char* argument) {
    if (program == nullptr || argument == nullptr) return false;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    // The program inherits standard input, output and error and no other descriptor of ours: a
    // host's sockets, pipes or open files are not the engine's to hold, and one the engine kept
    // open after its parent closed it would keep a peer waiting.
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    pid_t pid = -1;
    const bool started = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
                         posix_spawn(&pid, program, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return true;
        if (r < 0 && errno == EINTR) continue;
        // A host that ignores SIGCHLD has its children reaped for it: waitpid then blocks until
        // the child has ended and reports ECHILD. The program has ended all the same.
        return r < 0 && errno == ECHILD;
    }
}

const char* FindLastPathSeparator(const char* path) {
    return path == nullptr ? nullptr : std::strrchr(path, kPathSeparator);
}

const char* ServerTextToSystem(const char* text, char*, size_t) { return text; }

bool GetFileSizeLow(const char* path, uint32_t* pSizeLow) {
    if (path == nullptr || path[0] == '\0') return false;
    struct stat st;
    if (stat(path, &st) != 0) return false;
    // A folder is found but has no size of its own.
    uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    if (pSizeLow != nullptr) *pSizeLow = static_cast<uint32_t>(size & 0xFFFFFFFFu);
    return true;
}

uint32_t GetTickCountMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

std::FILE* CreateExchangeFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}

LockResult TryLockFile(const char* path, FileLock* pLock) {
    if (pLock != nullptr) *pLock = kNoFileLock;
    if (path == nullptr || path[0] == '\0' || pLock == nullptr) return LockResult::kFailed;
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return LockResult::kFailed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return LockResult::kFailed;
    }
    // flock belongs to the open file description, not to the process as fcntl locks do, so a
    // second open in this process is kept out as well.
    int r;
    do {
        r = flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? LockResult::kBusy : LockResult::kFailed;
    }
    *pLock = fd;
    return LockResult::kHeld;
}

void ReleaseFileLock(FileLock lock) {
    if (lock == kNoFileLock) return;
    // Closing the only descriptor of the open file description drops its lock.
    close(static_cast<int>(lock));
}

}  // namespace lumoreco::os
