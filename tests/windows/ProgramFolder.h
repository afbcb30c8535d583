// Where the test program lies, as Windows names it: the scripted engine and the probe DLL are
// built beside it.
#ifndef LUMORECO_TESTS_WINDOWS_PROGRAM_FOLDER_H
#define LUMORECO_TESTS_WINDOWS_PROGRAM_FOLDER_H

#include <windows.h>

#include <string>

inline std::string ProgramFolder() {
    char path[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    const std::string program(path, n < sizeof path ? n : 0);
    return program.substr(0, program.find_last_of('\\'));
}

#endif
