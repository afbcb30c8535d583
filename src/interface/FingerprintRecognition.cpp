// The single-file driver: one fingerprint query for one file, with the caller's stored
// fingerprint or a fresh engine run.
#include <cstring>
#include <memory>

#include "common/WorkRecord.h"
#include "engine/ExchangeFile.h"
#include "interface/DriverSupport.h"
#include "interface/Recognition.h"
#include "protocol/QueryLines.h"
#include "records/RecordFill.h"
#include "records/TagCollection.h"

namespace lumoreco {

RunStatus RecognizeByFingerprint(RecognitionContext& context, const std::string& path, RECO_SONG_INFO& info,
                                 unsigned int* pFingerprint, bool runEngine, FileReport* pReport) {
    static_assert(sizeof(unsigned int) == sizeof(uint32_t), "fingerprint words are 32 bits");
    LogMarker("In");
    if (context.serverAddress.empty()) return RunStatus::kNoServer;

    context.statistics.fpTime = 0;
    context.stat2 = 0;
    context.stat3 = 0;

    std::vector<RECO_TAG_ENTRY> tags;
    CollectTags(std::vector<std::string>{path}, tags);

    auto fileRecord = NewWorkRecords(1);
    FileFacts facts;
    if (!tags.empty()) facts = FillRecordFromTagEntry(fileRecord[0], tags[0]);
    if (pReport != nullptr) pReport->missing = !facts.exists;

    RebuildQueryPrefix(context);

    auto queryRecord = NewWorkRecords(1);
    queryRecord[0] = fileRecord[0];
    if (pFingerprint != nullptr) {
        std::memcpy(queryRecord[0].fingerprint, pFingerprint, sizeof queryRecord[0].fingerprint);
    }

    char exchangePath[kExchangePathSize];
    bool noFolder = false;
    // Held until the fingerprints are back: no other run writes this exchange file meanwhile.
    const ExchangeFileLock exchangeLock =
        ReserveExchangeFile(exchangePath, context.singleFileCounter, &noFolder);

    if (runEngine) {
        // With a report the caller is told of a file the engine gives no fingerprint, which shows
        // only when none goes in: an engine that leaves a record alone would hand back the old words.
        if (pReport != nullptr) std::memset(queryRecord[0].fingerprint, 0, sizeof queryRecord[0].fingerprint);
        if (!RunEngineTimed(context.statistics, exchangePath, queryRecord.get(), 1)) {
            return noFolder ? RunStatus::kNoExchangeFolder : RunStatus::kEngineFailed;
        }
        if (pReport != nullptr && HasNoFingerprint(queryRecord[0])) {
            // Nothing to ask about: the song is not recognised, and the report says why.
            pReport->notFingerprinted = true;
            info.bFound = false;
            return RunStatus::kOk;
        }
    }
    Exchange exchange = Exchange::kNotSent;
    AnswerEvidence evidence;
    if (!QueryByFingerprint(context.Query(), queryRecord.get(), &facts, 1, &exchange, &evidence))
        return RunStatus::kNoMemory;

    // The file record is still open, so it takes the queried copy whole.
    if (!IsSettled(fileRecord[0].nStatus)) fileRecord[0] = queryRecord[0];

    const RECO_ITEM& item = fileRecord[0];
    if (pReport != nullptr) {
        pReport->answeredNotFound = item.nStatus == RECO_STATUS_NOT_FOUND;
        if (item.nStatus == RECO_STATUS_FOUND) {
            pReport->score = evidence.score;
            pReport->settledBy.assign(evidence.settledBy,
                                      strnlen(evidence.settledBy, sizeof evidence.settledBy));
        }
    }
    if (item.nStatus == RECO_STATUS_FOUND) {
        CopyRecognisedSong(info, item);
        if (pFingerprint != nullptr) std::memcpy(pFingerprint, item.fingerprint, sizeof item.fingerprint);
    } else {
        // An unrecognised song leaves the caller's texts as they were.
        info.bFound = false;
    }
    return StatusOfExchange(exchange);
}

}  // namespace lumoreco
