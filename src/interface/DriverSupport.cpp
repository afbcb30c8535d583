#include "interface/DriverSupport.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "interface/ModuleState.h"
#include "platform/Log.h"
#include "os/Os.h"
#include "platform/StringUtility.h"
#include "records/TextCopy.h"

namespace lumoreco {

// The marker is the format itself, with no further arguments; markers hold no conversion.
void LogMarker(const char* marker) { VQ_Log("logreco.txt", 1, "In RecoSongs", marker); }

void RebuildQueryPrefix() {
    auto& m = Module();
    m.queryPrefix = LumoLib::StringUtility::Format("%s,%s,%s", m.prefixPart1.c_str(), m.prefixPart2.c_str(),
                                                   m.prefixPart3.c_str());
}

void MakeExchangeFilePath(char (&path)[kExchangePathSize], int32_t& counter) {
    char folder[kExchangePathSize];
    const bool haveFolder = os::GetTempFolder(folder, sizeof folder);
    const int32_t number = counter;
    // Wraps instead of overflowing after 2^31 files; the name only has to differ from the last.
    counter = static_cast<int32_t>(static_cast<uint32_t>(number) + 1u);
    if (!haveFolder) {
        path[0] = '\0';
        return;
    }
    // A longer path is cut to the buffer, as every bounded format of the library is.
    FormatBounded(path, kExchangePathSize, "%sfp%d", folder, number);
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
