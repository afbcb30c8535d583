// POSIX implementation of the OS layer.
//
//   GetTempFolder      a private folder "lumoreco-<uid>" under $TMPDIR (else /tmp)
//   GetOwnModulePath   dladdr on a function of this module
//   RunProgramAndWait  posix_spawn with an argument vector, waitpid
//   GetFileSizeLow     stat
//   GetTickCountMs     CLOCK_MONOTONIC
//   CreateExchangeFile open(O_NOFOLLOW | O_CREAT | O_TRUNC), mode 0600
#include "Os.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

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

bool GetOwnModulePath(char* buf, size_t size) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&GetOwnModulePath), &info) == 0 || info.dli_fname == nullptr ||
        info.dli_fname[0] == '\0') {
        return false;
    }
    // A module loaded by a relative name reports that name; make it absolute so the folder
    // does not depend on later changes of the working folder.
    char resolved[PATH_MAX];
    const char* path = info.dli_fname;
    if (realpath(path, resolved) != nullptr) path = resolved;
    return CopyOut(path, buf, size);
}

bool RunProgramAndWait(const char* program, const char* argument) {
    if (program == nullptr || argument == nullptr) return false;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(argument), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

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

}  // namespace lumoreco::os
