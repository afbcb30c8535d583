// A player that loads the C interface by its full path, from a folder of its own, and unloads it
// right after a request that timed out, again and again:
//
//   unload_player.exe DLL_PATH SERVER_URL ROUNDS
//
// Each round loads DLL_PATH with the call the README gives for loading by path, asks the server
// about one file with a stored fingerprint (no engine run), prints "round N: STATUS" and frees the
// library, while the request manager's worker may still be waiting for the server. Exit code 0
// when every round loaded, got its answer or time-out and unloaded; 1 otherwise; 2 for a wrong
// command line. A crash, or a hang, is the failure this program is for.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumoreco.h"

namespace {

template <typename Function>
Function Find(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DLL_PATH SERVER_URL ROUNDS\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[3]);
    for (int round = 1; round <= rounds; ++round) {
        // Loaded by its path, the DLL's own folder is searched for the DLLs it imports.
        const HMODULE library = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (library == nullptr) {
            std::printf("round %d: not loaded, error %lu\n", round, GetLastError());
            return 1;
        }
        const auto setServer =
            Find<int (*)(const char*, const char*, const char*, const char*)>(library, "lumoreco_set_server");
        const auto identify = Find<int (*)(const char*, const uint32_t*, int, lumoreco_result*, size_t)>(
            library, "lumoreco_identify_fingerprint");
        const auto statusText = Find<const char* (*)(int)>(library, "lumoreco_status_text");
        if (setServer == nullptr || identify == nullptr || statusText == nullptr) {
            std::printf("round %d: entry points missing\n", round);
            return 1;
        }
        setServer(argv[2], "unload", "1", "win");
        static lumoreco_result result;
        const int status = identify("C:\\music\\song.mp3", nullptr, 0, &result, sizeof result);
        std::printf("round %d: %s\n", round, statusText(status));
        std::fflush(stdout);
        if (!FreeLibrary(library)) {
            std::printf("round %d: not freed, error %lu\n", round, GetLastError());
            return 1;
        }
    }
    std::printf("done\n");
    return 0;
}
