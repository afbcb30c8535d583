// A file descriptor and read-only or writable mappings of it, closed and unmapped on
// destruction. The index lives in one such file: a named one (a snapshot beside the catalogue)
// or an anonymous one that exists only in memory.
#ifndef LUMORECO_SERVER_MATCHING_MAPPED_FILE_H
#define LUMORECO_SERVER_MATCHING_MAPPED_FILE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lumoreco::server::matching {

// Every failure of the index file: the system's message and the file's name.
class IndexFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int Get() const { return fd_; }
    int Release();

private:
    int fd_ = -1;
};

// A mapping of [offset, offset + bytes) of a file; offset is a multiple of the page size.
class Mapping {
public:
    Mapping() = default;
    Mapping(int fd, uint64_t offset, size_t bytes, bool writable);
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    uint8_t* Data() const { return data_; }
    size_t Size() const { return bytes_; }

private:
    void Unmap();
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// Private memory in pages as large as the system gives (2 MB where transparent huge pages are
// on), zero-filled: lookups that read it at random miss far less in the address translation
// than over 4 KB pages.
class LargePageMemory {
public:
    LargePageMemory() = default;
    explicit LargePageMemory(size_t bytes);
    LargePageMemory(LargePageMemory&& other) noexcept;
    LargePageMemory& operator=(LargePageMemory&& other) noexcept;
    LargePageMemory(const LargePageMemory&) = delete;
    LargePageMemory& operator=(const LargePageMemory&) = delete;
    ~LargePageMemory();

    uint8_t* Data() const { return data_; }
    // Once the first bytes are written: has the system put them in large pages where it did not
    // manage to when they were touched.
    void Settle(size_t bytes);

private:
    void Release();
    void* base_ = nullptr;  // as mapped
    size_t mapped_ = 0;
    uint8_t* data_ = nullptr;  // aligned to a large page
};

// Gives the memory behind [offset, offset + bytes) of a file back to the system; the range
// reads as zeros after it. For files in memory whose contents were copied elsewhere.
void DiscardRange(int fd, uint64_t offset, uint64_t bytes);

// A new file that exists only in memory, for an index that is not kept.
FileDescriptor CreateAnonymousFile(const std::string& name);
// Creates a new file for reading and writing, readable and writable by its owner only, named
// prefix followed by six random characters (*path receives the name). Never opens a file that is
// there, nor follows a link.
FileDescriptor CreateExclusiveFile(const std::string& prefix, std::string& path);
// Opens an existing file for reading; an invalid descriptor when it does not exist.
FileDescriptor OpenForReading(const std::string& path);

uint64_t FileSize(int fd);
void ResizeFile(int fd, uint64_t bytes, const std::string& name);
void WriteAll(int fd, const void* data, size_t bytes, const std::string& name);
void WriteAt(int fd, uint64_t offset, const void* data, size_t bytes, const std::string& name);
void ReadAt(int fd, uint64_t offset, void* data, size_t bytes, const std::string& name);
// Gives a file made by CreateExclusiveFile the mode a new file of this process gets, 0644 less
// the umask, so that others may read it once it is in place.
void GiveUsualMode(int fd, const std::string& name);
// Flushes the file to its device, then renames it over target.
void SyncAndRename(int fd, const std::string& from, const std::string& target);

}  // namespace lumoreco::server::matching

#endif
