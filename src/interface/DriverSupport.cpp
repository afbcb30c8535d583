#include "interface/DriverSupport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "interface/ModuleState.h"
#include "os/Os.h"
#include "platform/Log.h"
#include "platform/StringUtility.h"
#include "records/TextCopy.h"

namespace lumoreco {

// The marker goes in as an argument, never as the format, so no text can be read as a conversion.
void LogMarker(const char* marker) { VQ_Log("logreco.txt", 1, "In RecoSongs", "%s", marker); }

void RebuildQueryPrefix() {
    auto& m = Module();
    m.queryPrefix = LumoLib::StringUtility::Format("%s,%s,%s", m.prefixPart1.c_str(), m.prefixPart2.c_str(),
                                                   m.prefixPart3.c_str());
}

ExchangeFileLock& ExchangeFileLock::operator=(ExchangeFileLock&& other) noexcept {
    if (this != &other) {
        os::ReleaseFileLock(lock_);
        lock_ = other.lock_;
        other.lock_ = os::kNoFileLock;
    }
    return *this;
}

namespace {

// How many numbers in a row a run passes over because other live runs hold them before it gives
// up; far more runs than ever work at the same time.
constexpr int32_t kMaxBusyNumbers = 256;

// Numbers wrap instead of overflowing after 2^31 files; a name only has to differ from the last.
int32_t NextNumber(int32_t number) { return static_cast<int32_t>(static_cast<uint32_t>(number) + 1u); }

}  // namespace

ExchangeFileLock ReserveExchangeFile(char (&path)[kExchangePathSize], int32_t& counter) {
    path[0] = '\0';
    char folder[kExchangePathSize];
    const bool haveFolder = os::GetTempFolder(folder, sizeof folder);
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

std::unique_ptr<RECO_ITEM[]> NewWorkRecords(size_t n) {
    std::unique_ptr<RECO_ITEM[]> records(new RECO_ITEM[n]);
    std::memset(static_cast<void*>(records.get()), 0, n * sizeof(RECO_ITEM));
    return records;
}

namespace {

// A fixed text array as a string, never reading past the array.
template <size_t N>
std::string TextOf(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

}  // namespace

void CopyRecognisedSong(RECO_SONG_INFO& info, const RECO_ITEM& item) {
    info.strTitle = TextOf(item.answerTexts.szTitle);
    info.strArtist = TextOf(item.answerTexts.szArtist);
    info.strAlbum = TextOf(item.answerTexts.szAlbum);
    info.bFound = true;
}

}  // namespace lumoreco
