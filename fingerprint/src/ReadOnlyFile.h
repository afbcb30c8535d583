// One audio file opened for reading through the operating system's own calls. This header is the
// whole of what the decoder needs from the system; ReadOnlyFilePosix.cpp implements it for POSIX,
// and a Win32 file beside it implements the same few operations with handles.
#ifndef LUMORECO_FP_READ_ONLY_FILE_H
#define LUMORECO_FP_READ_ONLY_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoreco::fp {

class ReadOnlyFile {
public:
    enum class From { kStart, kCurrent, kEnd };

    ReadOnlyFile() = default;
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Opens path for reading. false, with a one-line reason, unless it names a regular file: a
    // FIFO or a device could block for ever or never end. The check is made on the opened file,
    // so the name cannot be switched to something else in between.
    bool Open(const std::string& path, std::string* error);

    // Reads up to size bytes at the current position: the count, 0 at the end, -1 on an error.
    int64_t Read(void* buffer, size_t size);

    // Moves the position; the new position from the start, or -1.
    int64_t Seek(int64_t offset, From from);

    // The size when the file was opened.
    int64_t Size() const { return size_; }

private:
    intptr_t handle_ = -1;
    int64_t size_ = 0;
};

}  // namespace lumoreco::fp

#endif
