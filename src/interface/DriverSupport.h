// Pieces both recognition drivers use in the same way.
#ifndef LUMORECO_INTERFACE_DRIVER_SUPPORT_H
#define LUMORECO_INTERFACE_DRIVER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "LumoRecoSong.h"
#include "os/Os.h"
#include "records/RecoItem.h"

namespace lumoreco {

// Size of the exchange-file path buffer; the path holds at most one character less.
inline constexpr size_t kExchangePathSize = 512;

// One progress marker ("In", "1", ...) into the log.
void LogMarker(const char* marker);

// The query prefix of the next queries: settings 2 to 4 joined by commas.
void RebuildQueryPrefix();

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
// When no temporary folder can be had, or a lock cannot be taken for a reason other than another
// run holding it, the path is empty and the counter stands 1 higher: an engine run on an empty
// path fails instead of writing into some other folder or sharing a file.
ExchangeFileLock ReserveExchangeFile(char (&path)[kExchangePathSize], int32_t& counter);

// n constructed work records, then filled with zero bytes as a whole; the owner releases them on
// every way out.
std::unique_ptr<RECO_ITEM[]> NewWorkRecords(size_t n);

// The caller's song record of a recognised file: the answer's three texts and bFound true.
void CopyRecognisedSong(RECO_SONG_INFO& info, const RECO_ITEM& item);

}  // namespace lumoreco

#endif
