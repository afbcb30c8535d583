// Win32 implementation of the OS layer, with the Windows calls the library was designed
// around. Not built on Linux.
//
//   GetTempFolder      GetTempPathA
//   GetOwnModulePath   GetModuleFileNameA on this module
//   RunProgramAndWait  CreateProcessA (quoted command line, hidden window), WaitForSingleObject,
//                      CloseHandle on the process and the thread
//   GetFileSizeLow     FindFirstFileA, FindClose
//   GetTickCountMs     GetTickCount
//   CreateExchangeFile fopen "wb"
//   TryLockFile        CreateFileA (OPEN_ALWAYS, shared), LockFileEx (exclusive, fail at once)
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "Os.h"

// The linker's name for the first byte of this module; its address is the module handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace lumoreco::os {

bool GetTempFolder(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    DWORD n = GetTempPathA(static_cast<DWORD>(size), buf);
    return n != 0 && n < size;
}

bool GetOwnModulePath(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    DWORD n = GetModuleFileNameA(reinterpret_cast<HMODULE>(&__ImageBase), buf, static_cast<DWORD>(size));
    // A path that fills the buffer has been cut (and may lack its zero): its folder is not ours.
    if (n == 0 || n >= size) {
        buf[0] = '\0';
        return false;
    }
    return true;
}

bool RunProgramAndWait(const char* program, const char* argument) {
    if (program == nullptr || argument == nullptr) return false;
    char commandLine[1024];
    const int n = _snprintf(commandLine, 1023, "\"%s\" \"%s\" ", program, argument);
    commandLine[1023] = '\0';
    // A cut command line would hand the program some other file name, or none.
    if (n < 0) return false;

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);

    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                        nullptr, &startup, &process)) {
        return false;
    }
    DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return waited == WAIT_OBJECT_0;
}

bool GetFileSizeLow(const char* path, uint32_t* pSizeLow) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path, &data);
    if (h == INVALID_HANDLE_VALUE) return false;
    if (pSizeLow != nullptr) *pSizeLow = data.nFileSizeLow;
    FindClose(h);
    return true;
}

uint32_t GetTickCountMs() { return GetTickCount(); }

std::FILE* CreateExchangeFile(const char* path) { return std::fopen(path, "wb"); }

LockResult TryLockFile(const char* path, FileLock* pLock) {
    if (pLock != nullptr) *pLock = kNoFileLock;
    if (path == nullptr || path[0] == '\0' || pLock == nullptr) return LockResult::kFailed;
    // Shared for reading, writing and deleting: the file is only a place for the lock, and a
    // second run must be able to open it to find the lock taken. The handle is not inheritable.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return LockResult::kFailed;
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    // One byte at offset 0; a lock may lie beyond the end of the (empty) file.
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(h);
        return busy ? LockResult::kBusy : LockResult::kFailed;
    }
    *pLock = reinterpret_cast<FileLock>(h);
    return LockResult::kHeld;
}

void ReleaseFileLock(FileLock lock) {
    if (lock == kNoFileLock) return;
    HANDLE h = reinterpret_cast<HANDLE>(lock);
    OVERLAPPED at;
    std::memset(&at, 0, sizeof at);
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
}

}  // namespace lumoreco::os
