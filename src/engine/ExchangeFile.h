// The exchange file between the library and the engine, from reserving its name to reading the
// fingerprints back: a 4-byte little-endian record count followed by that many whole work
// records (docs/internals/EXCHANGE_FILE.md).
#ifndef LUMORECO_ENGINE_EXCHANGE_FILE_H
#define LUMORECO_ENGINE_EXCHANGE_FILE_H

#include <cstddef>
#include <cstdint>

#include "common/WorkRecord.h"
#include "os/Os.h"

namespace lumoreco {

// Size of the exchange-file path buffer; the path holds at most one character less.
inline constexpr size_t kExchangePathSize = 512;

// The lock on the companion file "<exchange file>.lock" that keeps an exchange number to one run
// from writing the exchange file until its fingerprints are read back. The lock file is never
// replaced (the engine may replace the exchange file itself by renaming over it, which would lose
// a lock taken on it) and is never removed, so no two runs can ever hold locks on different files
// of the same name.
class ExchangeFileLock {
public:
    ExchangeFileLock() = default;
    explicit ExchangeFileLock(os::FileLock lock) : lock_(lock) {}
    ~ExchangeFileLock() { os::ReleaseFileLock(lock_); }
    ExchangeFileLock(ExchangeFileLock&& other) noexcept : lock_(other.lock_) {
        other.lock_ = os::kNoFileLock;
    }
    ExchangeFileLock& operator=(ExchangeFileLock&& other) noexcept;
    ExchangeFileLock(const ExchangeFileLock&) = delete;
    ExchangeFileLock& operator=(const ExchangeFileLock&) = delete;

    bool Held() const { return lock_ != os::kNoFileLock; }

private:
    os::FileLock lock_ = os::kNoFileLock;
};

// "<temporary folder>fp<number>" into path, locked for this run: number is the counter's value,
// or the next one whose lock no other live run holds. The counter then stands 1 above the number
// taken, so a process alone uses fp0, fp1, ... and writes over files that earlier runs left.
// When no temporary folder can be had (*pNoFolder, when given, is then true), or a lock cannot be
// taken for a reason other than another run holding it, the path is empty and the counter stands
// 1 higher: an engine run on an empty path fails instead of writing into some other folder or
// sharing a file.
ExchangeFileLock ReserveExchangeFile(char (&path)[kExchangePathSize], int32_t& counter,
                                     bool* pNoFolder = nullptr);

// count records into the exchange file at path, created anew. false when the file cannot be
// created or written whole: a short file would only get fingerprints of nothing from the engine.
bool WriteExchangeFile(const char* path, const RECO_ITEM* items, uint32_t count);

// Takes back the fingerprints of the records the engine left in the file at path into items (at
// most count of them; nothing else of them changes). false when the file cannot be opened or holds
// no count.
bool ReadBackFingerprints(const char* path, RECO_ITEM* items, uint32_t count);

}  // namespace lumoreco

#endif
