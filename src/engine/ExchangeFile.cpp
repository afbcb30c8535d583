#include "engine/ExchangeFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/BinaryFile.h"
#include "common/LittleEndian.h"
#include "records/TextCopy.h"

namespace lumoreco {

namespace {

constexpr size_t kCountBytes = 4;

// How many numbers in a row a run passes over because other live runs hold them before it gives
// up; far more runs than ever work at the same time.
constexpr int32_t kMaxBusyNumbers = 256;

// Numbers wrap instead of overflowing after 2^31 files; a name only has to differ from the last.
int32_t NextNumber(int32_t number) { return static_cast<int32_t>(static_cast<uint32_t>(number) + 1u); }

}  // namespace

ExchangeFileLock& ExchangeFileLock::operator=(ExchangeFileLock&& other) noexcept {
    if (this != &other) {
        os::ReleaseFileLock(lock_);
        lock_ = other.lock_;
        other.lock_ = os::kNoFileLock;
    }
    return *this;
}

ExchangeFileLock ReserveExchangeFile(char (&path)[kExchangePathSize], int32_t& counter, bool* pNoFolder) {
    path[0] = '\0';
    char folder[kExchangePathSize];
    const bool haveFolder = os::GetTempFolder(folder, sizeof folder);
    if (pNoFolder != nullptr) *pNoFolder = !haveFolder;
    int32_t number = counter;
    counter = NextNumber(number);
    if (!haveFolder) return ExchangeFileLock();

    for (int32_t tried = 0; tried < kMaxBusyNumbers; ++tried, number = NextNumber(number)) {
        char candidate[kExchangePathSize];
        // A longer path is cut to the buffer, as every bounded format of the library is; the lock
        // file's name follows the cut name, so every run agrees on it.
        FormatBounded(candidate, sizeof candidate, "%sfp%d", folder, number);
        char lockPath[kExchangePathSize + 8];
        FormatBounded(lockPath, sizeof lockPath, "%s.lock", candidate);
        os::FileLock lock = os::kNoFileLock;
        const os::LockResult result = os::TryLockFile(lockPath, &lock);
        if (result == os::LockResult::kBusy) continue;
        if (result == os::LockResult::kFailed) return ExchangeFileLock();
        std::memcpy(path, candidate, sizeof path);
        counter = NextNumber(number);
        return ExchangeFileLock(lock);
    }
    return ExchangeFileLock();
}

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

// Records, or parts of records, that the file no longer holds read as zero. The count the engine
// wrote limits how many records are taken, but never beyond the caller's own count: that is all
// the caller has room for, and it keeps a broken count from sizing the allocation.
bool ReadBackFingerprints(const char* path, RECO_ITEM* items, uint32_t count) {
    common::File file(std::fopen(path, "rb"));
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

}  // namespace lumoreco
