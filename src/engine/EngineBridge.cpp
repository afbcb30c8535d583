// The exchange file is a 4-byte little-endian record count followed by that many whole work
// records. The engine rewrites it in the same format; only the count and the fingerprints of what
// it wrote are taken back.
#include "engine/EngineBridge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/LittleEndian.h"
#include "os/Os.h"
#include "records/BinaryFile.h"
#include "records/TextCopy.h"

namespace lumoreco {

namespace {

constexpr size_t kModulePathSize = 512;
constexpr size_t kEnginePathSize = 512;
constexpr size_t kCountBytes = 4;

// A failed write (a full disk, a half write) is reported rather than handed to the engine as a
// short file: the engine could only answer it with fingerprints of nothing.
bool WriteExchangeFile(const char* path, const RECO_ITEM* items, uint32_t count) {
    std::FILE* f = os::CreateExchangeFile(path);
    if (f == nullptr) return false;
    unsigned char countBytes[kCountBytes];
    common::StoreLe32(count, countBytes);
    bool written = std::fwrite(countBytes, sizeof countBytes, 1, f) == 1;
    if (written && count > 0) written = std::fwrite(items, sizeof(RECO_ITEM), count, f) == count;
    // Closing flushes the buffered tail, so its result belongs to the write too.
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

// The engine lies beside this library's own file (beside the program, for a program that links
// the library's code in).
bool FindEngine(char (&enginePath)[kEnginePathSize]) {
    char modulePath[kModulePathSize];
    if (!os::GetOwnModulePath(modulePath, sizeof modulePath)) return false;
    return MakeEnginePath(modulePath, enginePath, sizeof enginePath);
}

// Takes back the fingerprints of the records the engine left in the file. Records, or parts of
// records, that the file no longer holds read as zero. The count the engine wrote limits how many
// records are taken, but never beyond the caller's own count: that is all the caller has room
// for, and it keeps a broken count from sizing the allocation.
bool ReadBackFingerprints(const char* path, RECO_ITEM* items, uint32_t count) {
    File file(std::fopen(path, "rb"));
    if (!file) return false;
    unsigned char countBytes[kCountBytes];
    if (std::fread(countBytes, sizeof countBytes, 1, file.get()) != 1) return false;
    const uint32_t taken = std::min(common::LoadLe32(countBytes), count);

    std::unique_ptr<RECO_ITEM[]> readBack(new RECO_ITEM[taken]);
    // Read as bytes so that a record cut short keeps the bytes it has and zeros after them.
    if (taken > 0) std::fread(readBack.get(), 1, sizeof(RECO_ITEM) * taken, file.get());

    for (uint32_t i = 0; i < taken; ++i) {
        std::memcpy(items[i].fingerprint, readBack[i].fingerprint, sizeof items[i].fingerprint);
    }
    return true;
}

}  // namespace

bool MakeEnginePath(const char* modulePath, char* enginePath, size_t size) {
    if (enginePath != nullptr && size > 0) enginePath[0] = '\0';
    if (modulePath == nullptr || enginePath == nullptr || size == 0) return false;
    const char* lastSeparator = std::strrchr(modulePath, os::kPathSeparator);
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
