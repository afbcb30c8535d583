// Takes the exchange-file lock at PATH and holds it until PATH.release appears (or 60 s pass),
// then ends without giving it up: the lock must go with the process.
//
//   lock_holder.exe PATH
//
// Writes PATH.held once the lock is taken. Exit code 0, or 1 when the lock could not be taken.
#include <windows.h>

#include <cstdio>
#include <string>

#include "os/Os.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string path = argv[1];
    lumoreco::os::FileLock lock = lumoreco::os::kNoFileLock;
    if (lumoreco::os::TryLockFile(path.c_str(), &lock) != lumoreco::os::LockResult::kHeld) return 1;
    if (std::FILE* held = std::fopen((path + ".held").c_str(), "wb")) std::fclose(held);
    for (int waited = 0; waited < 6000; ++waited) {
        if (GetFileAttributesA((path + ".release").c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(10);
    }
    return 0;
}
