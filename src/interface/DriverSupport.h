// Pieces both recognition drivers use in the same way.
#ifndef LUMORECO_INTERFACE_DRIVER_SUPPORT_H
#define LUMORECO_INTERFACE_DRIVER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "LumoRecoSong.h"
#include "records/RecoItem.h"

namespace lumoreco {

// Size of the exchange-file path buffer; the path holds at most one character less.
inline constexpr size_t kExchangePathSize = 512;

// One progress marker ("In", "1", ...) into the log.
void LogMarker(const char* marker);

// The query prefix of the next queries: settings 2 to 4 joined by commas.
void RebuildQueryPrefix();

// "<temporary folder>fp<counter>" into path, then the counter stands 1 higher. When no temporary
// folder can be had the path is empty, so an engine run on it fails instead of writing the
// exchange file into some other folder.
void MakeExchangeFilePath(char (&path)[kExchangePathSize], int32_t& counter);

// n constructed work records, then filled with zero bytes as a whole; the owner releases them on
// every way out.
std::unique_ptr<RECO_ITEM[]> NewWorkRecords(size_t n);

// The caller's song record of a recognised file: the answer's three texts and bFound true.
void CopyRecognisedSong(RECO_SONG_INFO& info, const RECO_ITEM& item);

}  // namespace lumoreco

#endif
