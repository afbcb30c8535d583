// The operating-system services the library needs, behind neutral names. One implementation per
// system: OsPosix.cpp (built on Linux) and OsWin32.cpp (the Windows calls the library was
// designed around). Nothing outside this folder knows which one is in use.
#ifndef LUMORECO_OS_OS_H
#define LUMORECO_OS_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace lumoreco::os {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
// Texts are in the ANSI code page: every byte is a character, a cut may fall anywhere.
inline constexpr bool kTextsAreUtf8 = false;
#else
inline constexpr char kPathSeparator = '/';
// Texts are UTF-8: a cut must not split a multi-byte character.
inline constexpr bool kTextsAreUtf8 = true;
#endif

// The characters that a name of ours may take in the temporary folder or in this library's
// folder: exchange and lock files ("fp-2147483648.lock"), the engine's replacement files, the
// engine's name.
inline constexpr size_t kFolderNameRoom = 32;

// The folder for exchange files, zero-terminated and ending with kPathSeparator, into buf of
// size bytes. On POSIX a private per-user folder (mode 0700) that is created when missing and
// refused when it is a symbolic link or belongs to someone else. On Windows the user's
// temporary folder in the ANSI code page, as its short (8.3) form when the code page cannot
// spell it or when its long form leaves less than kFolderNameRoom characters of the system's
// path limit; refused when neither form will do. false when no such folder can be had; buf then
// holds the empty text.
bool GetTempFolder(char* buf, size_t size);

// The full path of this library's own file (of the program, when the library's code is linked
// into a program), zero-terminated; on Windows in the same form as GetTempFolder's folder. false on
// failure, and when the path does not fit: a cut path is never handed out, since its folder would
// be some other folder.
bool GetOwnModulePath(char* buf, size_t size);

// Starts program with the single argument argument, without a shell and without showing a
// window, waits for it to end and releases everything the start obtained (the process handles;
// on POSIX the child is reaped). The exit code is not looked at, and a program killed by a signal
// has ended too. false when the program could not be started or the wait failed.
bool RunProgramAndWait(const char* program, const char* argument);

// The last kPathSeparator in path, or null when it has none. On Windows a double-byte character of
// the ANSI code page whose trail byte has the separator's value (0x5C in many Japanese names) is
// passed over whole: it is a character, not a separator.
const char* FindLastPathSeparator(const char* path);

// An answer text from the server (UTF-8) in the system's text encoding. On POSIX that is text
// itself. On Windows a text that is valid UTF-8 and not plain ASCII is converted to the ANSI code
// page into buf (size bytes, zero-terminated), a character the code page cannot hold becoming
// '?', and buf is returned; any other text (ASCII, or bytes that are not UTF-8 and so are taken
// to be in the code page already) is returned as it is, as is a text whose conversion does not
// fit in buf. The conversion never makes a text longer, so a buf as large as text always fits.
const char* ServerTextToSystem(const char* text, char* buf, size_t size);

// The low 32 bits of the size of the file at path. false when there is no such file.
bool GetFileSizeLow(const char* path, uint32_t* pSizeLow);

// A millisecond tick count; only differences of two readings mean anything.
uint32_t GetTickCountMs();

// Creates (or empties) the file at path for binary writing. On POSIX a symbolic link at path is
// refused rather than followed, and a new file is private to the user. null on failure.
std::FILE* CreateExchangeFile(const char* path);

// An exclusive lock on a file, held until ReleaseFileLock. The lock belongs to one open of the
// file: a second TryLockFile on the same path finds it busy, from this process as from another.
using FileLock = intptr_t;
inline constexpr FileLock kNoFileLock = -1;

enum class LockResult {
    kHeld,    // *pLock holds the lock
    kBusy,    // someone else holds it
    kFailed,  // the file could not be opened or locked
};

// Opens the file at path, creating it when missing (never replacing or emptying it), and takes
// the lock without waiting. On POSIX a symbolic link or anything but a regular file is refused,
// and a new file is private to the user. The lock goes with the process: one that ends, however
// it ends, holds nothing, and a program it starts does not inherit the lock.
LockResult TryLockFile(const char* path, FileLock* pLock);

// Gives the lock up and closes the file; kNoFileLock is ignored. The file stays.
void ReleaseFileLock(FileLock lock);

}  // namespace lumoreco::os

#endif
