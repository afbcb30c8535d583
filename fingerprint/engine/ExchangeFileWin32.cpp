// The exchange file's system calls with Win32 handles. Reads and writes are positional (an
// OVERLAPPED offset on a synchronous handle), so worker threads share one handle without a shared
// file position. A replacement is created exclusively under a random name and carries, while its
// run lives, an exclusive lock on one byte far beyond any data: that lock is what tells another
// run that the file is not a dead run's leftover. Its handle shares deletion, so that the
// interrupt handler can remove it while it is open and it can be renamed into place before it is
// closed.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <random>
#include <vector>

#include "ExchangeFileOs.h"

namespace lumoreco::engine::os {

namespace {

// A live run takes its lock right after creating the file; younger files are left alone even
// when unlocked, so that no run removes another's in that moment.
constexpr ULONGLONG kMinimumStaleAge100ns = 2ULL * 10 * 1000 * 1000;
// The byte whose lock marks a live run's replacement.
constexpr DWORD kLiveMarkOffsetHigh = 0x7FFFFFFF;

HANDLE AsHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

std::string SystemError(const char* what) {
    return std::string(what) + ": system error " + std::to_string(GetLastError());
}

// The folder part of path with its separator; empty for a bare name (the working folder).
std::string FolderOf(const std::string& path) {
    const size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

bool LockLiveMark(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = kLiveMarkOffsetHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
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

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Removes one candidate when it is a plain file that no live run holds: the lock is taken on the
// opened file and the deletion set on that same handle, so nothing else can be removed by name.
bool RemoveIfStale(const std::string& path, const WIN32_FIND_DATAA& found) {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    if (Ticks(now) < Ticks(found.ftLastWriteTime) + kMinimumStaleAge100ns) return false;
    const HANDLE file = CreateFileA(
        path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    if (LockLiveMark(file)) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        removed =
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
    }
    CloseHandle(file);
    return removed;
}

}  // namespace

bool OpenForReading(const std::string& path, OpenedFile* file, std::string* error) {
    // A reparse point (symbolic link, junction) is opened as itself and then refused. Deletion is
    // shared so that the finished replacement can take the file's place.
    const HANDLE opened =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        *error = SystemError("cannot open the exchange file") + ": " + path;
        return false;
    }
    file->handle = reinterpret_cast<FileHandle>(opened);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(opened, &info)) {
        *error = SystemError("cannot read the exchange file");
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        *error = "exchange file is a symbolic link: " + path;
        return false;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(opened) != FILE_TYPE_DISK) {
        *error = "exchange file is not a regular file: " + path;
        return false;
    }
    file->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // Windows has no permission bits; a new file takes the folder's access rules.
    file->permissions = 0600;
    return true;
}

namespace {

// ReadFile and WriteFile take at most a DWORD and may move less; this repeats one until the whole
// range is moved.
template <typename Byte, typename Call>
bool MoveWhole(Byte* p, size_t size, uint64_t offset, Call call) {
    while (size > 0) {
        OVERLAPPED at = At(offset);
        DWORD n = 0;
        const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!call(p, piece, &n, &at) || n == 0) return false;
        p += n;
        size -= n;
        offset += n;
    }
    return true;
}

}  // namespace

bool ReadAt(FileHandle file, void* buffer, size_t size, uint64_t offset) {
    return MoveWhole(static_cast<unsigned char*>(buffer), size, offset,
                     [&](unsigned char* p, DWORD piece, DWORD* n, OVERLAPPED* at) {
                         return ReadFile(AsHandle(file), p, piece, n, at) != 0;
                     });
}

bool WriteAt(FileHandle file, const void* buffer, size_t size, uint64_t offset) {
    return MoveWhole(static_cast<const unsigned char*>(buffer), size, offset,
                     [&](const unsigned char* p, DWORD piece, DWORD* n, OVERLAPPED* at) {
                         return WriteFile(AsHandle(file), p, piece, n, at) != 0;
                     });
}

void Close(FileHandle* file) {
    if (*file != kNoFile) CloseHandle(AsHandle(*file));
    *file = kNoFile;
}

bool CreateReplacement(const std::string& path, uint32_t /*permissions*/, FileHandle* file,
                       std::string* replacementPath, std::string* error) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    // CREATE_NEW refuses any file (or link) already at the name, so nothing can be slipped in.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = FolderOf(path) + kReplacementPrefix;
        for (size_t i = 0; i < kReplacementRandomChars; ++i) name += kLetters[pick(seed)];
        const HANDLE created = CreateFileA(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
            break;
        }
        *file = reinterpret_cast<FileHandle>(created);
        *replacementPath = name;
        // Held until the file has its final name: it tells other runs this one is alive.
        if (!LockLiveMark(created)) {
            *error = SystemError("cannot prepare the new exchange file");
            return false;
        }
        return true;
    }
    *error = SystemError("cannot create the new exchange file");
    return false;
}

bool CommitReplacement(FileHandle* file, const std::string& replacementPath, const std::string& path,
                       std::string* error) {
    if (*file == kNoFile) {
        *error = "no new exchange file";
        return false;
    }
    if (!FlushFileBuffers(AsHandle(*file))) {
        *error = SystemError("cannot write the new exchange file");
        return false;
    }
    // The file stays open, and so marked live, until it has its final name. The original must be
    // closed by now: a file that is still open cannot be replaced.
    if (!MoveFileExA(replacementPath.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = SystemError("cannot replace the exchange file");
        return false;
    }
    Close(file);
    return true;
}

void AbandonReplacement(FileHandle* file, const std::string& replacementPath) {
    Close(file);
    if (!replacementPath.empty()) DeleteFileA(replacementPath.c_str());
}

size_t RemoveStaleReplacements(const std::string& path) {
    const std::string folder = FolderOf(path);
    WIN32_FIND_DATAA found;
    const HANDLE listing = FindFirstFileA((folder + kReplacementPrefix + "*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) return 0;
    // Names first, removal after, so the listing is not read while it changes.
    std::vector<WIN32_FIND_DATAA> candidates;
    do {
        if (IsReplacementName(found.cFileName)) candidates.push_back(found);
    } while (FindNextFileA(listing, &found));
    FindClose(listing);
    size_t removed = 0;
    for (const WIN32_FIND_DATAA& candidate : candidates) {
        removed += RemoveIfStale(folder + candidate.cFileName, candidate) ? 1 : 0;
    }
    return removed;
}

}  // namespace lumoreco::engine::os
