// One engine run: the records out through the exchange file (engine/ExchangeFile.h), the engine
// beside this library over it, the fingerprints back.
#include "engine/EngineProcess.h"

#include <cstring>

#include "engine/ExchangeFile.h"
#include "os/Os.h"
#include "records/TextCopy.h"

namespace lumoreco {

namespace {

constexpr size_t kModulePathSize = 512;
constexpr size_t kEnginePathSize = 512;

// The engine lies beside this library's own file (beside the program, for a program that links
// the library's code in).
bool FindEngine(char (&enginePath)[kEnginePathSize]) {
    char modulePath[kModulePathSize];
    if (!os::GetOwnModulePath(modulePath, sizeof modulePath)) return false;
    return MakeEnginePath(modulePath, enginePath, sizeof enginePath);
}

}  // namespace

bool MakeEnginePath(const char* modulePath, char* enginePath, size_t size) {
    if (enginePath != nullptr && size > 0) enginePath[0] = '\0';
    if (modulePath == nullptr || enginePath == nullptr || size == 0) return false;
    const char* lastSeparator = os::FindLastPathSeparator(modulePath);
    if (lastSeparator == nullptr) return false;
    // A module in the root folder gives an empty folder part and so "/recoEngine.exe".
    const int folderLength = static_cast<int>(lastSeparator - modulePath);
    const size_t length = FormatBounded(enginePath, size, "%.*s%c%s", folderLength, modulePath,
                                        os::kPathSeparator, kEngineFileName);
    if (length != static_cast<size_t>(folderLength) + 1 + std::strlen(kEngineFileName)) {
        enginePath[0] = '\0';
        return false;
    }
    return true;
}

bool RunFingerprintEngine(const char* exchangeFilePath, RECO_ITEM* items, uint32_t count) {
    if (exchangeFilePath == nullptr || items == nullptr) return false;
    if (!WriteExchangeFile(exchangeFilePath, items, count)) return false;

    char enginePath[kEnginePathSize];
    if (!FindEngine(enginePath)) return false;
    // The engine has the file to itself until its process has ended and been reaped.
    if (!os::RunProgramAndWait(enginePath, exchangeFilePath)) return false;

    return ReadBackFingerprints(exchangeFilePath, items, count);
}

}  // namespace lumoreco
