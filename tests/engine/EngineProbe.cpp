// A loadable module with the code that runs the engine inside, standing in for the shared library, so that a
// test can show the engine is looked for beside the module rather than beside the program.
#include <cstddef>
#include <cstdint>

#include "engine/EngineProcess.h"
#include "os/Os.h"

#if defined(_WIN32)
#define PROBE_API extern "C" __declspec(dllexport)
#else
#define PROBE_API extern "C" __attribute__((visibility("default")))
#endif

PROBE_API bool ProbeOwnModulePath(char* buf, size_t size) {
    return lumoreco::os::GetOwnModulePath(buf, size);
}

PROBE_API bool ProbeRunFingerprintEngine(const char* exchangeFilePath, RECO_ITEM* items, uint32_t count) {
    return lumoreco::RunFingerprintEngine(exchangeFilePath, items, count);
}
