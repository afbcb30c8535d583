/*
 * Reads one regular file through a POSIX descriptor: Open stores it in handle_ only after its
 * checks pass, Read and Seek then share its file position, and the destructor closes it.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ReadOnlyFile.h"

namespace lumoreco::fp {

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ReadOnlyFile::Open(const std::string& path, std::string* error) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer. It means nothing
    // for the regular files that pass the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *error = errno == ENOENT ? "cannot open the file"
                                 : std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asking the descriptor, not the path, checks the very file that will be read. On refusal it
    // is closed here, because handle_ does not hold it yet.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = "not a regular file";
        return false;
    }
    handle_ = fd;
    size_ = static_cast<int64_t>(info.st_size);
    return true;
}

int64_t ReadOnlyFile::Read(void* buffer, size_t size) {
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
        // A signal before any byte arrived is no failure, so the read is repeated.
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

int64_t ReadOnlyFile::Seek(int64_t offset, From from) {
    const int whence = from == From::kStart ? SEEK_SET : from == From::kCurrent ? SEEK_CUR : SEEK_END;
    // The new position from the start, or -1: -128 from the end of 1000 bytes gives 872.
    return static_cast<int64_t>(::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), whence));
}

}  // namespace lumoreco::fp
