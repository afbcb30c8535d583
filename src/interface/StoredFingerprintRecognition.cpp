// The stored-fingerprint driver: one fingerprint query for a list of files whose fingerprints the
// caller kept, with no engine run.
#include <cstring>
#include <memory>

#include "common/WorkRecord.h"
#include "interface/DriverSupport.h"
#include "interface/Recognition.h"
#include "protocol/QueryLines.h"
#include "records/RecordFill.h"
#include "records/TagCollection.h"

namespace lumoreco {

// Looks up songs by fingerprints the caller already holds, with one query for the whole list. Each
// path gets a work record filled from its tag entry and its kept fingerprint, and the answers are
// read back from those same records. Index k means the same file in every array, so fingerprints
// must hold one full block per path, in path order.
RunStatus RecognizeByStoredFingerprints(RecognitionContext& context, const std::vector<std::string>& paths,
                                        const uint32_t* fingerprints, std::vector<RECO_SONG_INFO>& infos,
                                        std::vector<FileReport>& reports) {
    constexpr size_t kWords = sizeof RECO_ITEM::fingerprint / sizeof(uint32_t);
    LogMarker("In");
    // Sized before the first return, so a failed call still leaves one blank entry per path.
    infos.assign(paths.size(), RECO_SONG_INFO());
    reports.assign(paths.size(), FileReport());
    if (context.serverAddress.empty()) return RunStatus::kNoServer;
    if (paths.empty()) return RunStatus::kNoFiles;

    // No engine runs, so none of its time belongs to this call.
    context.statistics.fpTime = 0;
    context.stat2 = 0;
    context.stat3 = 0;

    std::vector<RECO_TAG_ENTRY> tags;
    CollectTags(paths, tags);
    // Tags and fingerprints are paired by position; a differing count would break that pairing.
    if (tags.size() != paths.size()) return RunStatus::kNoFiles;

    const size_t n = paths.size();
    auto records = NewWorkRecords(n);
    std::vector<FileFacts> facts(n);
    for (size_t k = 0; k < n; ++k) {
        facts[k] = FillRecordFromTagEntry(records[k], tags[k]);
        reports[k].missing = !facts[k].exists;
        // Block k starts at word k * kWords: were kWords 4, file 2 would take words 8 to 11. A
        // missing file gets its fingerprint too.
        std::memcpy(records[k].fingerprint, fingerprints + k * kWords, sizeof records[k].fingerprint);
    }

    RebuildQueryPrefix(context);

    Exchange exchange = Exchange::kNotSent;
    std::vector<AnswerEvidence> evidence(n);
    if (!QueryByFingerprint(context.Query(), records.get(), facts.data(), static_cast<int32_t>(n), &exchange,
                            evidence.data()))
        return RunStatus::kNoMemory;

    for (size_t k = 0; k < n; ++k) {
        const RECO_ITEM& item = records[k];
        reports[k].answeredNotFound = item.nStatus == RECO_STATUS_NOT_FOUND;
        if (item.nStatus == RECO_STATUS_FOUND) {
            CopyRecognisedSong(infos[k], item);
            reports[k].score = evidence[k].score;
            // Bounded by the array size, as the text may fill it without a terminating zero.
            reports[k].settledBy.assign(evidence[k].settledBy,
                                        strnlen(evidence[k].settledBy, sizeof evidence[k].settledBy));
        }
    }
    return StatusOfExchange(exchange);
}

}  // namespace lumoreco
