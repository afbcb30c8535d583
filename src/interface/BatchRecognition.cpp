// RecoSongs and RecoSongs2: a signature query for every file of the batch, then one engine run
// and one fingerprint query for the files the first answer left open.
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

bool VQ_CRecoSong::RecoSongs(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos) {
    return RecoSongs2(paths, infos, nullptr);
}

bool VQ_CRecoSong::RecoSongs2(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                              std::vector<RECO_RESULT>* pResults) {
    LogMarker("In");
    auto& m = Module();
    if (m.serverAddress.empty()) return false;

    std::vector<RECO_TAG_ENTRY> tags;
    if (!CollectTags(paths, tags)) return false;
    const size_t n = tags.size();
    if (n == 0) return false;

    auto first = NewWorkRecords(n);
    infos.clear();
    infos.resize(n);
    // A caller's list that already holds records keeps them; this batch's records follow, and
    // path k's record is the k-th of those.
    const size_t resultBase = pResults != nullptr ? pResults->size() : 0;
    for (size_t k = 0; k < n; ++k) {
        FillRecordFromTagEntry(first[k], tags[k]);
        if (pResults != nullptr) {
            RECO_RESULT result;
            result.dwSig1 = first[k].dwSig1;
            result.dwSig2 = first[k].dwSig2;
            pResults->push_back(result);
        }
    }
    auto resultOf = [&](size_t k) -> RECO_RESULT& { return (*pResults)[resultBase + k]; };
    LogMarker("1");

    RebuildQueryPrefix();

    const auto count = static_cast<int32_t>(n);
    bool allSettled = false;
    // Without a signature answer every record is still open and goes on to the fingerprint query.
    if (QueryBySignature(m.Query(), &allSettled, first.get(), count)) {
        LogMarker("2.1");
        for (size_t k = 0; k < n; ++k) {
            if (first[k].nStatus == RECO_STATUS_FOUND) {
                CopyRecognisedSong(infos[k], first[k]);
                if (pResults != nullptr) {
                    resultOf(k).nOutcome = RECO_OUTCOME_ANSWERED;
                    resultOf(k).lAnswerId = first[k].lAnswerId;
                }
            } else {
                infos[k] = RECO_SONG_INFO();
                if (pResults != nullptr) resultOf(k).nOutcome = RECO_OUTCOME_OPEN;
            }
        }
        LogMarker("OUT==1");
        if (allSettled) return true;
    }

    LogMarker("2.2");
    auto second = NewWorkRecords(n);
    int32_t open = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!IsSettled(first[k].nStatus)) second[open++] = first[k];
    }

    char exchangePath[kExchangePathSize];
    // Held until the fingerprints are back: no other run writes this exchange file meanwhile.
    const ExchangeFileLock exchangeLock = ReserveExchangeFile(exchangePath, m.batchFileCounter);

    if (!QueryByFingerprint(m.Query(), second.get(), open, exchangePath, true)) {
        LogMarker("OUT==3");
        return false;
    }
    LogMarker("3");

    // Every copy returns to the place it came from, with its fingerprint and answer.
    int32_t next = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!IsSettled(first[k].nStatus)) first[k] = second[next++];
    }

    for (size_t k = 0; k < n; ++k) {
        if (first[k].nStatus == RECO_STATUS_FOUND) {
            CopyRecognisedSong(infos[k], first[k]);
            // A file the signature query recognised keeps its outcome.
            if (pResults != nullptr && resultOf(k).nOutcome == RECO_OUTCOME_OPEN) {
                RECO_RESULT& result = resultOf(k);
                result.lAnswerId = first[k].lAnswerId;
                result.nOutcome = RECO_OUTCOME_BY_FINGERPRINT;
                std::memcpy(result.fingerprint, first[k].fingerprint, sizeof result.fingerprint);
            }
        } else {
            infos[k] = RECO_SONG_INFO();
            if (pResults != nullptr && resultOf(k).nOutcome == RECO_OUTCOME_OPEN) {
                resultOf(k).nOutcome = RECO_OUTCOME_ANSWERED;
            }
        }
    }

    LogMarker("OUT==2");
    return true;
}
