#include "interface/DriverSupport.h"

#include <cstring>
#include <string>

#include "engine/EngineProcess.h"
#include "os/Os.h"
#include "platform/Log.h"

namespace lumoreco {

// The marker goes in as an argument, never as the format, so no text can be read as a conversion.
void LogMarker(const char* marker) { VQ_Log("logreco.txt", 1, "In RecoSongs", "%s", marker); }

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

bool RunEngineTimed(QueryStatistics& statistics, const char* exchangePath, RECO_ITEM* items, int32_t count) {
    // A negative count would reach the engine as a huge record count.
    if (count < 0) return false;
    const uint32_t t0 = os::GetTickCountMs();
    if (!RunFingerprintEngine(exchangePath, items, static_cast<uint32_t>(count))) return false;
    statistics.fpTime = static_cast<int32_t>(os::GetTickCountMs() - t0);
    return true;
}

bool HasNoFingerprint(const RECO_ITEM& item) {
    for (const uint32_t word : item.fingerprint) {
        if (word != 0) return false;
    }
    return true;
}

RunStatus StatusOfExchange(Exchange exchange) {
    switch (exchange) {
        case Exchange::kAnswered:
            return RunStatus::kOk;
        case Exchange::kEmpty:
            return RunStatus::kNoAnswer;
        case Exchange::kNotSent:
            break;
    }
    return RunStatus::kNotSent;
}

}  // namespace lumoreco
