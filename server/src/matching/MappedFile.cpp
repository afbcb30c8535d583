/*
 * Wraps the Linux calls behind an index file: descriptors, shared mappings, aligned private
 * memory, whole reads and writes, and putting a finished file in place. The three owning classes
 * each hold one resource, empty themselves when moved from and give it back on destruction, while
 * the free functions borrow a plain descriptor and leave it open. Failures that matter end in an
 * IndexFileError; memory advice and hole punching ignore theirs. A file to be kept is created
 * under a temporary name, written, given its mode, then flushed and renamed by SyncAndRename, in
 * that order.
 */
#include "matching/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace lumoreco::server::matching {

namespace {

// Reads errno, so it must directly follow the failed call: another library call in between could
// replace the error that gets reported.
[[noreturn]] void Fail(const std::string& what, const std::string& name) {
    throw IndexFileError(what + " " + name + ": " + std::strerror(errno));
}

}  // namespace

// Closes its own descriptor before taking the other's, which is left at -1. The self check keeps
// an object assigned to itself from closing the descriptor it still holds.
FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.Release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Hands ownership to the caller, who must close the result. The -1 left behind keeps the
// destructor from closing it as well.
int FileDescriptor::Release() { return std::exchange(fd_, -1); }

Mapping::Mapping(int fd, uint64_t offset, size_t bytes, bool writable) : bytes_(bytes) {
    // mmap refuses a length of zero, so an empty range becomes a mapping with null data and size
    // 0.
    if (bytes == 0) return;
    // With MAP_SHARED, writes through a writable mapping reach the file itself. The mapping stays
    // valid after fd is closed, so it keeps no descriptor.
    void* p = ::mmap(nullptr, bytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd,
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
        bytes_ = 0;
        Fail("cannot map", "the index file");
    }
    data_ = static_cast<uint8_t*>(p);
}

Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    if (this != &other) {
        Unmap();
        data_ = std::exchange(other.data_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

Mapping::~Mapping() { Unmap(); }

// Leaves the object empty, so a second call does nothing; move assignment relies on this to drop
// the old range first.
void Mapping::Unmap() {
    if (data_ != nullptr) ::munmap(data_, bytes_);
    data_ = nullptr;
    bytes_ = 0;
}

namespace {
constexpr size_t kLargePage = size_t{2} << 20;
}  // namespace

LargePageMemory::LargePageMemory(size_t bytes) {
    if (bytes == 0) return;
    // mmap aligns only to ordinary pages. One large page more than asked for leaves room to move
    // the start up to a boundary.
    mapped_ = bytes + kLargePage;
    base_ = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base_ == MAP_FAILED) {
        base_ = nullptr;
        mapped_ = 0;
        Fail("cannot allocate memory for", "the index");
    }
    // Rounds up to the next 2 MB boundary: a base at 5 MB gives 6 MB, and one already at 6 MB
    // stays there. The start moves by less than 2 MB, so the requested bytes still fit.
    const auto at = (reinterpret_cast<uintptr_t>(base_) + kLargePage - 1) / kLargePage * kLargePage;
    data_ = reinterpret_cast<uint8_t*>(at);
    // Advice only: without large pages the memory works the same, a little slower.
    (void)::madvise(data_, (bytes + kLargePage - 1) / kLargePage * kLargePage, MADV_HUGEPAGE);
}

void LargePageMemory::Settle(size_t bytes) {
#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25
#endif
    // Advice only: where the system could not give large pages as the memory was first
    // touched (its free memory all file cache, say), it makes them now; older systems ignore it.
    if (data_ != nullptr)
        (void)::madvise(data_, (bytes + kLargePage - 1) / kLargePage * kLargePage, MADV_COLLAPSE);
}

LargePageMemory::LargePageMemory(LargePageMemory&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      data_(std::exchange(other.data_, nullptr)) {}

LargePageMemory& LargePageMemory::operator=(LargePageMemory&& other) noexcept {
    if (this != &other) {
        Release();
        base_ = std::exchange(other.base_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

LargePageMemory::~LargePageMemory() { Release(); }

// Unmaps from base_ with the full mapped_ length, not from data_, which may lie inside the
// mapping.
void LargePageMemory::Release() {
    if (base_ != nullptr) ::munmap(base_, mapped_);
    base_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
}

void DiscardRange(int fd, uint64_t offset, uint64_t bytes) {
    // Advice only: a file that keeps the range still reads correctly.
    (void)::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                      static_cast<off_t>(bytes));
}

FileDescriptor CreateAnonymousFile(const std::string& name) {
    // The name is only a label: several such files may share it. The memory lives until the last
    // descriptor and mapping are gone.
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) Fail("cannot create", name);
    return FileDescriptor(fd);
}

FileDescriptor CreateExclusiveFile(const std::string& prefix, std::string& path) {
    // mkostemp opens with O_CREAT | O_EXCL and mode 0600: a name that exists, a link included,
    // is never opened but passed over for another.
    std::string name = prefix + "XXXXXX";
    // Replaces the six X's inside name itself, hence the writable buffer; path is set only once
    // the file exists.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Fail("cannot create", prefix + "XXXXXX");
    path = name;
    return FileDescriptor(fd);
}

FileDescriptor OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing file is an ordinary outcome, which callers see as a negative Get(); other
    // errors throw.
    if (fd < 0 && errno != ENOENT) Fail("cannot open", path);
    return FileDescriptor(fd);
}

uint64_t FileSize(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail("cannot read the size of", "the index file");
    return static_cast<uint64_t>(st.st_size);
}

// Growing the file adds zeros; shrinking it cuts off the end.
void ResizeFile(int fd, uint64_t bytes, const std::string& name) {
    if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) Fail("cannot resize", name);
}

void WriteAll(int fd, const void* data, size_t bytes, const std::string& name) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped, and a
        // signal before any byte was written just repeats the call. It moves the descriptor's file
        // position, unlike WriteAt.
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot write", name);
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

void WriteAt(int fd, uint64_t offset, const void* data, size_t bytes, const std::string& name) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot write", name);
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
}

void ReadAt(int fd, uint64_t offset, void* data, size_t bytes, const std::string& name) {
    auto* p = static_cast<uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("cannot read", name);
        // End of file is not a system error and sets no errno, so it gets its own message instead
        // of going through Fail.
        if (n == 0) throw IndexFileError("cannot read " + name + ": it ends early");
        p += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
}

namespace {

// The process's umask as the system reports it, without changing it (umask(2) would, for a
// moment, for every thread).
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    // Stays in force when the status file cannot be opened or has no such line.
    unsigned mask = 022;
    if (status != nullptr) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        }
        std::fclose(status);
    }
    return static_cast<mode_t>(mask);
}

}  // namespace

void GiveUsualMode(int fd, const std::string& name) {
    // fchmod does not apply the umask by itself, so it is taken off here: a umask of 027 turns
    // 0644 into 0640.
    if (::fchmod(fd, 0644 & ~CurrentUmask()) != 0) Fail("cannot set the mode of", name);
}

void SyncAndRename(int fd, const std::string& from, const std::string& target) {
    // The contents must be flushed before the rename, or a crash could leave the target name on a
    // file whose data never reached the disk.
    if (::fsync(fd) != 0) Fail("cannot flush", from);
    if (::rename(from.c_str(), target.c_str()) != 0) Fail("cannot rename " + from + " to", target);
    // The rename itself is made durable by flushing the folder that holds it.
    const std::string folder = std::filesystem::path(target).parent_path().string();
    // A target without a folder part, such as "index", has an empty parent path and lies in the
    // current directory.
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

}  // namespace lumoreco::server::matching
