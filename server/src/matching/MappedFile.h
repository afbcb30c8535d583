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

    // Tells the system that [offset, offset + bytes) of the mapping is read at random, so it
    // neither reads ahead nor maps neighbouring pages that nobody asked for.
    void AdviseRandom(size_t offset, size_t bytes) const;

    // Maps every page of [offset, offset + bytes) now, reading what the file cache lacks, so
    // that lookups do not fault on pages one by one while the index warms up.
    void Populate(size_t offset, size_t bytes) const;

private:
    void Unmap();
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

// A new file that exists only in memory, for an index that is not kept.
FileDescriptor CreateAnonymousFile(const std::string& name);
// Creates or truncates path for writing.
FileDescriptor CreateFile(const std::string& path);
// Opens an existing file for reading; an invalid descriptor when it does not exist.
FileDescriptor OpenForReading(const std::string& path);

uint64_t FileSize(int fd);
void ResizeFile(int fd, uint64_t bytes, const std::string& name);
void WriteAll(int fd, const void* data, size_t bytes, const std::string& name);
void WriteAt(int fd, uint64_t offset, const void* data, size_t bytes, const std::string& name);
void ReadAt(int fd, uint64_t offset, void* data, size_t bytes, const std::string& name);
// Flushes the file to its device, then renames it over target.
void SyncAndRename(int fd, const std::string& from, const std::string& target);

}  // namespace lumoreco::server::matching

#endif
