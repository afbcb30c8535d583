// A handle opened with append access only: on Windows every WriteFile goes to the end of the file as
// one piece, so lines from several threads or processes never interleave. Under Wine two threads
// can still land on the same end (the threads test lost a line there), so the writes of one process
// are serialised as well. The file is opened without following a reparse point (symbolic link,
// junction), and one found at the name is refused.
#include <windows.h>

#include <cstdio>
#include <mutex>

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
    static std::mutex appending;
    const std::lock_guard<std::mutex> hold(appending);
    const DWORD lastError = GetLastError();
    const HANDLE file =
        CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(lastError);
        return;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool plainFile =
        GetFileInformationByHandle(file, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
        GetFileType(file) == FILE_TYPE_DISK;
    if (plainFile) {
        DWORD written = 0;
        // Lines are capped far below 4 GiB by the caller.
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
    SetLastError(lastError);
}

}  // namespace lumolog
