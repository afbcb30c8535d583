// RecoSongByFp: one fingerprint query for one file, with the caller's stored fingerprint or a
// fresh engine run.
#include <cstring>
#include <memory>

#include "LumoRecoSong.h"
#include "interface/DriverSupport.h"
#include "interface/ModuleState.h"
#include "protocol/QueryLines.h"
#include "records/RecoItem.h"
#include "records/RecordFill.h"
#include "records/TagCollection.h"

using namespace lumoreco;

bool VQ_CRecoSong::RecoSongByFp(const std::string& path, RECO_SONG_INFO& info, unsigned int* pFingerprint,
                                bool runEngine) {
    static_assert(sizeof(unsigned int) == sizeof(uint32_t), "fingerprint words are 32 bits");
    LogMarker("In");
    auto& m = Module();
    if (m.serverAddress.empty()) return false;

    m.statistics.fpTime = 0;
    m.stat2 = 0;
    m.stat3 = 0;

    std::vector<RECO_TAG_ENTRY> tags;
    CollectTags(std::vector<std::string>{path}, tags);

    auto fileRecord = NewWorkRecords(1);
    if (!tags.empty()) FillRecordFromTagEntry(fileRecord[0], tags[0]);

    RebuildQueryPrefix();

    auto queryRecord = NewWorkRecords(1);
    queryRecord[0] = fileRecord[0];
    if (pFingerprint != nullptr) {
        std::memcpy(queryRecord[0].fingerprint, pFingerprint, sizeof queryRecord[0].fingerprint);
    }

    char exchangePath[kExchangePathSize];
    // Held until the fingerprints are back: no other run writes this exchange file meanwhile.
    const ExchangeFileLock exchangeLock = ReserveExchangeFile(exchangePath, m.singleFileCounter);

    if (!QueryByFingerprint(m.Query(), queryRecord.get(), 1, exchangePath, runEngine)) return false;

    // The file record is still open, so it takes the queried copy whole.
    if (!IsSettled(fileRecord[0].nStatus)) fileRecord[0] = queryRecord[0];

    const RECO_ITEM& item = fileRecord[0];
    if (item.nStatus == RECO_STATUS_FOUND) {
        CopyRecognisedSong(info, item);
        if (pFingerprint != nullptr) std::memcpy(pFingerprint, item.fingerprint, sizeof item.fingerprint);
    } else {
        // An unrecognised song leaves the caller's texts as they were.
        info.bFound = false;
    }
    return true;
}
