// Each line is appended under an exclusive lock on a byte far beyond any data, which every writer
// of the log takes: lines from several threads or processes never interleave or overwrite each
// other, also where an append is a seek and a write (as under Wine, which lost lines without it).
// The file is opened without following a reparse point (symbolic link, junction), and one found at
// the name is refused.
#include <windows.h>

#include <cstdio>

#include "LogFile.h"

namespace lumolog {

void AppendLocalTime(std::string& line) {
    SYSTEMTIME local;
    GetLocalTime(&local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u", local.wYear, local.wMonth,
                  local.wDay, local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    line += stamp;
}

void AppendToFile(const std::string& path, const std::string& line) {
    const DWORD lastError = GetLastError();
    const HANDLE file =
        CreateFileA(path.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(lastError);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool plainFile =
        GetFileInformationByHandle(file, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        GetFileType(file) == FILE_TYPE_DISK;
    OVERLAPPED lockAt{};
    lockAt.OffsetHigh = 0x7FFFFFFF;
    if (plainFile && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockAt)) {
        DWORD written = 0;
        // Lines are capped far below 4 GiB by the caller. Append access writes at the end.
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        UnlockFileEx(file, 0, 1, 0, &lockAt);
    }
    CloseHandle(file);
    SetLastError(lastError);
}

}  // namespace lumolog
