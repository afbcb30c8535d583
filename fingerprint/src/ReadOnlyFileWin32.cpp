// The decoder's file with Win32 handles. The path is in the ANSI code page, as every path the
// player hands over; CreateFileA reads it so.
#include <windows.h>

#include "ReadOnlyFile.h"

namespace lumoreco::fp {

namespace {

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
    if (handle_ != -1) CloseHandle(AsHandle(handle_));
}

bool ReadOnlyFile::Open(const std::string& path, std::string* error) {
    // Others may go on reading, writing, renaming or deleting the file: the player's files are
    // not ours to hold.
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        *error = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                     ? "cannot open the file"
                     : "cannot open the file: system error " + std::to_string(code);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // A device, a pipe or a folder is not a regular file.
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        *error = "not a regular file";
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    size_ = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return true;
}

int64_t ReadOnlyFile::Read(void* buffer, size_t size) {
    DWORD got = 0;
    const DWORD piece = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    if (!ReadFile(AsHandle(handle_), buffer, piece, &got, nullptr)) return -1;
    return static_cast<int64_t>(got);
}

int64_t ReadOnlyFile::Seek(int64_t offset, From from) {
    const DWORD method = from == From::kStart ? FILE_BEGIN : from == From::kCurrent ? FILE_CURRENT : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(AsHandle(handle_), distance, &position, method)) return -1;
    return static_cast<int64_t>(position.QuadPart);
}

}  // namespace lumoreco::fp
