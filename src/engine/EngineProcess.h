// The fingerprint engine program run as a child process: the records go out through an exchange file, the
// engine beside this library fills their fingerprints, and the fingerprints come back.
#ifndef LUMORECO_ENGINE_ENGINE_PROCESS_H
#define LUMORECO_ENGINE_ENGINE_PROCESS_H

#include <cstddef>
#include <cstdint>

#include "common/WorkRecord.h"

namespace lumoreco {

// The engine's file name; it lies in the folder of this library.
inline constexpr const char* kEngineFileName = "recoEngine.exe";

// The engine's path for the module at modulePath: the module's folder, the path separator and
// kEngineFileName, into enginePath of size bytes. false when modulePath has no folder part or
// the engine path would not fit (a cut one would name some other program).
bool MakeEnginePath(const char* modulePath, char* enginePath, size_t size);

// Writes count records to the exchange file, runs the engine over it, and copies the fingerprint
// of each record it wrote back into items (nothing else of them changes). false when the file
// cannot be written, the engine cannot be found, started or waited for, or the file cannot be
// read back.
bool RunFingerprintEngine(const char* exchangeFilePath, RECO_ITEM* items, uint32_t count);

}  // namespace lumoreco

#endif
