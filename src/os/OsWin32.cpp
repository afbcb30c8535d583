// Win32 implementation of the OS layer, with the Windows calls the library was designed
// around. Not built on Linux.
//
//   GetTempFolder          GetTempPathW, then the ANSI form (GetShortPathNameW when needed)
//   GetOwnModulePath       GetModuleFileNameW on this module, then the ANSI form likewise
//   RunProgramAndWait      CreateProcessA (quoted command line, hidden window, no console
//                          window), WaitForSingleObject, CloseHandle on the process and the thread
//   FindLastPathSeparator  IsDBCSLeadByte over the path
//   ServerTextToSystem     MultiByteToWideChar (UTF-8), WideCharToMultiByte (ANSI code page)
//   GetFileSizeLow         FindFirstFileA, FindClose
//   GetTickCountMs         GetTickCount
//   CreateExchangeFile     fopen "wb"
//   TryLockFile            CreateFileA (OPEN_ALWAYS, shared), LockFileEx (exclusive, fail at once)
//
// Paths the library makes itself (the temporary folder, its own folder) are found with the wide
// calls and handed out in the ANSI code page, the encoding of every other path the library sees.
// A folder the code page cannot spell (a Cyrillic user name on a Western system) is handed out as
// its short 8.3 form, which Windows spells in ASCII; so is one too long to hold our names. The
// engine then gets a command line it can read with any code page.
#include <windows.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/Os.h"

// The linker's name for the first byte of this module; its address is the module handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace lumoreco::os {

namespace {

// The longest path the A calls accept, without its zero.
constexpr size_t kLongestPath = MAX_PATH - 1;

// wide in the ANSI code page into buf; false when it does not fit or when a character has no
// place in the code page (it would come out as '?', naming some other file or none).
bool NarrowExactly(const wchar_t* wide, char* buf, size_t size) {
    // A system whose ANSI code page is UTF-8 spells everything; the flag and the question are
    // not allowed there.
    const bool utf8 = GetACP() == CP_UTF8;
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide, -1, buf,
                                      static_cast<int>(size), nullptr, utf8 ? nullptr : &lossy);
    return n > 0 && lossy == FALSE;
}

// The length of path's folder part, up to and with its last separator.
size_t FolderLength(const char* path) {
    const char* separator = FindLastPathSeparator(path);
    return separator == nullptr ? 0 : static_cast<size_t>(separator - path) + 1;
}

// Whether an ANSI path leaves kFolderNameRoom characters of the path limit behind its folder.
bool LeavesRoomForNames(const char* path) {
    const size_t folder = FolderLength(path);
    return std::strlen(path) <= kLongestPath && folder + kFolderNameRoom <= kLongestPath;
}

// An existing path from a wide call, as the A calls and the engine's command line can take it:
// its ANSI form, else its short form's, each only when it is exact and leaves room for our names.
// false, with the empty text in buf, when neither will do or the one found does not fit in buf.
bool ToAnsiPath(const wchar_t* wide, char* buf, size_t size) {
    char narrow[MAX_PATH];
    bool found = NarrowExactly(wide, narrow, sizeof narrow) && LeavesRoomForNames(narrow);
    if (!found) {
        wchar_t shortForm[MAX_PATH];
        const DWORD n = GetShortPathNameW(wide, shortForm, MAX_PATH);
        found = n != 0 && n < MAX_PATH && NarrowExactly(shortForm, narrow, sizeof narrow) &&
                LeavesRoomForNames(narrow);
    }
    const size_t length = found ? std::strlen(narrow) : 0;
    if (!found || length >= size) {
        buf[0] = '\0';
        return false;
    }
    std::memcpy(buf, narrow, length + 1);
    return true;
}

}  // namespace

bool GetTempFolder(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    // %TMP% may be longer than MAX_PATH; GetTempPathW then asks for more and gets nothing.
    wchar_t wide[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, wide);
    if (n == 0 || n > MAX_PATH) return false;
    return ToAnsiPath(wide, buf, size);
}

bool GetOwnModulePath(char* buf, size_t size) {
    if (buf == nullptr || size == 0) return false;
    buf[0] = '\0';
    // Room for a module in a folder beyond MAX_PATH, which may still have a short form that fits.
    constexpr DWORD kLongestModulePath = 32768;
    std::vector<wchar_t> wide(kLongestModulePath);
    const DWORD n =
        GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), wide.data(), kLongestModulePath);
    // A path that fills the buffer has been cut (and may lack its zero): its folder is not ours.
    if (n == 0 || n >= kLongestModulePath) return false;
    return ToAnsiPath(wide.data(), buf, size);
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

    // The engine is a console program: without CREATE_NO_WINDOW a player without a console of its
    // own would show one for every run.
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE,
                        NORMAL_PRIORITY_CLASS | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        return false;
    }
    DWORD waited = WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return waited == WAIT_OBJECT_0;
}

const char* FindLastPathSeparator(const char* path) {
    if (path == nullptr) return nullptr;
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; ++p) {
        if (IsDBCSLeadByte(static_cast<BYTE>(*p))) {
            // A lead byte and its trail byte are one character; a lead byte at the end is alone.
            if (p[1] == '\0') break;
            ++p;
        } else if (*p == kPathSeparator) {
            last = p;
        }
    }
    return last;
}

const char* ServerTextToSystem(const char* text, char* buf, size_t size) {
    if (text == nullptr || buf == nullptr || size == 0 || GetACP() == CP_UTF8) return text;
    size_t length = 0;
    bool ascii = true;
    for (; text[length] != '\0'; ++length) ascii = ascii && static_cast<unsigned char>(text[length]) < 0x80;
    if (ascii || length > static_cast<size_t>(INT_MAX)) return text;
    const int textLength = static_cast<int>(length);
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, textLength, nullptr, 0);
    if (wideLength <= 0) return text;
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, textLength, &wide[0], wideLength);
    // No best fit: a character the code page lacks becomes '?' rather than a look-alike.
    const int room = size - 1 > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size - 1);
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, buf, room, "?", nullptr);
    if (n <= 0) return text;
    buf[n] = '\0';
    return buf;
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
