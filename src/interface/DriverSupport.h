// Pieces both recognition drivers use in the same way.
#ifndef LUMORECO_INTERFACE_DRIVER_SUPPORT_H
#define LUMORECO_INTERFACE_DRIVER_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "LumoRecoSong.h"
#include "common/WorkRecord.h"
#include "interface/RunStatus.h"
#include "protocol/QueryContext.h"
#include "protocol/QueryTransport.h"

namespace lumoreco {

// One progress marker ("In", "1", ...) into the log.
void LogMarker(const char* marker);

// n constructed work records, then filled with zero bytes as a whole; the owner releases them on
// every way out.
std::unique_ptr<RECO_ITEM[]> NewWorkRecords(size_t n);

// The caller's song record of a recognised file: the answer's three texts and bFound true.
void CopyRecognisedSong(RECO_SONG_INFO& info, const RECO_ITEM& item);

// Runs the engine over count records through the exchange file at exchangePath; on success the
// records hold their fingerprints and statistic 1 the run's milliseconds. A failed run leaves
// the statistic as it was.
bool RunEngineTimed(QueryStatistics& statistics, const char* exchangePath, RECO_ITEM* items, int32_t count);

// Whether the engine left no fingerprint in the record: it gives a file it cannot decode all
// zero words.
bool HasNoFingerprint(const RECO_ITEM& item);

// The run status of a run whose last query was made with this exchange.
RunStatus StatusOfExchange(Exchange exchange);

}  // namespace lumoreco

#endif
