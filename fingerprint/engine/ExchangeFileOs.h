// What the exchange file needs from the operating system, and nothing else: ExchangeFile.cpp
// keeps the layout and its checks, ExchangeFilePosix.cpp implements these for POSIX, and a Win32
// file beside it implements the same functions with handles (positional reads and writes, a new
// file replacing the old one).
#ifndef LUMORECO_ENGINE_EXCHANGE_FILE_OS_H
#define LUMORECO_ENGINE_EXCHANGE_FILE_OS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumoreco::engine::os {

// A descriptor on POSIX, a HANDLE on Windows.
using FileHandle = intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Name of a replacement file made beside the exchange file: this prefix and six letters or
// digits. A run that was killed leaves one behind; the next run in the folder removes it.
inline constexpr char kReplacementPrefix[] = ".recoEngine-";
inline constexpr size_t kReplacementRandomChars = 6;

struct OpenedFile {
    FileHandle handle = kNoFile;
    uint64_t size = 0;
    uint32_t permissions = 0600;  // given to the replacement
};

// Opens path for reading without following a symbolic link; false, with a one-line reason,
// unless it is a regular file.
bool OpenForReading(const std::string& path, OpenedFile* file, std::string* error);

// Whole reads and writes at an offset; safe from several threads on one handle.
bool ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset);
bool WriteAt(FileHandle file, const void* buffer, size_t size, uint64_t offset);

void Close(FileHandle* file);

// Creates a new, empty replacement in the folder of path, exclusively (nothing can be slipped in
// its place), with the given permissions, marked as belonging to a live run for as long as the
// handle is open. *replacementPath receives its name.
bool CreateReplacement(const std::string& path, uint32_t permissions, FileHandle* file,
                       std::string* replacementPath, std::string* error);

// Makes the replacement durable, puts it in place of path in one step (a reader sees the old file
// or the complete new one) and closes it.
bool CommitReplacement(FileHandle* file, const std::string& replacementPath, const std::string& path,
                       std::string* error);

// Closes and removes an unfinished replacement.
void AbandonReplacement(FileHandle* file, const std::string& replacementPath);

// Removes the replacements that runs which died left in the folder of path: files of our naming,
// owned by this user, that no live run holds. Returns how many went.
size_t RemoveStaleReplacements(const std::string& path);

}  // namespace lumoreco::engine::os

#endif
