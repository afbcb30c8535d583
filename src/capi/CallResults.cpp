#include "capi/CallResults.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/FingerprintLength.h"
#include "common/WireFormat.h"
#include "common/WorkRecord.h"
#include "interface/Recognition.h"

namespace lumoreco::capi {

namespace {

static_assert(LUMORECO_FINGERPRINT_WORDS == common::kFingerprintWords,
              "the fingerprint length of every part");
static_assert(LUMORECO_MAX_PATH == sizeof RECO_ITEM::szPath - 1, "the longest path a record holds whole");
static_assert(LUMORECO_MAX_BATCH ==
                  std::min(common::wire::kMaxQueryLines, common::wire::kMaxLinesPerQueryBody),
              "the server's limits on lines and on the body");

// Bounded copy that always ends with a zero byte; the answer texts are already cut to these sizes
// inside the library, so this only guards the interface.
template <size_t N>
void CopyText(char (&target)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

void FillSong(lumoreco_result& out, const RECO_SONG_INFO& info) {
    out.found = info.bFound ? 1 : 0;
    CopyText(out.title, info.strTitle);
    CopyText(out.artist, info.strArtist);
    CopyText(out.album, info.strAlbum);
}

int StatusOf(RunStatus status) {
    switch (status) {
        case RunStatus::kOk:
            return LUMORECO_OK;
        case RunStatus::kNoServer:
            return LUMORECO_ERROR_NO_SERVER;
        case RunStatus::kNoFiles:
        case RunStatus::kNotSent:
            return LUMORECO_ERROR_NOT_DONE;
        case RunStatus::kNoExchangeFolder:
            return LUMORECO_ERROR_TEMP_FOLDER;
        case RunStatus::kEngineFailed:
            return LUMORECO_ERROR_ENGINE;
        case RunStatus::kNoMemory:
            return LUMORECO_ERROR_OUT_OF_MEMORY;
        case RunStatus::kNoAnswer:
            return LUMORECO_ERROR_NO_ANSWER;
    }
    return LUMORECO_ERROR_INTERNAL;
}

// The file's status from its record and report, in a run that ended with status.
int32_t FileStatusOf(bool found, const FileReport& report, RunStatus status) {
    if (found) return LUMORECO_FILE_FOUND;
    if (report.missing || report.notFingerprinted) return LUMORECO_FILE_UNREADABLE;
    if (status == RunStatus::kOk || report.answeredNotFound) return LUMORECO_FILE_NOT_FOUND;
    return LUMORECO_FILE_FAILED;
}

// The fields of version 0.2, for a caller that passed their size.
void FillExtension(lumoreco_result& out, int32_t fileStatus, const FileReport& report) {
    out.file_status = fileStatus;
    out.score = fileStatus == LUMORECO_FILE_FOUND ? report.score : -1.0;
    std::memset(out.settled_by, 0, sizeof out.settled_by);
    if (fileStatus == LUMORECO_FILE_FOUND) CopyText(out.settled_by, report.settledBy);
}

// Copies the first resultSize bytes of record into place k of the caller's array. The records of
// an older, shorter layout are packed at their own size, so a place need not be aligned for a
// whole record: it is only ever written byte-wise.
void Store(void* results, size_t resultSize, size_t k, const lumoreco_result& record) {
    std::memcpy(static_cast<char*>(results) + k * resultSize, &record, resultSize);
}

// Every record zero, and with the fields of version 0.2 a failed file until its part says better.
void StartAsFailed(void* results, size_t count, size_t resultSize) {
    std::memset(results, 0, count * resultSize);
    if (resultSize != sizeof(lumoreco_result)) return;
    lumoreco_result failed{};
    failed.file_status = LUMORECO_FILE_FAILED;
    for (size_t k = 0; k < count; ++k) Store(results, resultSize, k, failed);
}

// The places of the paths the work record holds whole. A longer path is never cut: a cut path
// names another file, whose song would be answered for this one.
std::vector<size_t> PathsThatFit(const char* const* paths, size_t count) {
    std::vector<size_t> taken;
    taken.reserve(count);
    for (size_t k = 0; k < count; ++k) {
        if (std::strlen(paths[k]) <= LUMORECO_MAX_PATH) taken.push_back(k);
    }
    return taken;
}

}  // namespace

bool IsKnownResultSize(size_t size) {
    return size == sizeof(lumoreco_result) || size == LUMORECO_RESULT_SIZE_0_1;
}

int IdentifyBatch(RecognitionContext& context, const char* const* paths, size_t count, void* results,
                  size_t resultSize) {
    const bool extended = resultSize == sizeof(lumoreco_result);
    StartAsFailed(results, count, resultSize);
    const std::vector<size_t> taken = PathsThatFit(paths, count);

    // Parts of at most the server's line limit, each asked about before the next one's engine run.
    for (size_t start = 0; start < taken.size(); start += LUMORECO_MAX_BATCH) {
        const size_t end = std::min(taken.size(), start + static_cast<size_t>(LUMORECO_MAX_BATCH));
        std::vector<std::string> list;
        list.reserve(end - start);
        for (size_t j = start; j < end; ++j) list.emplace_back(paths[taken[j]]);

        std::vector<RECO_SONG_INFO> infos;
        std::vector<RECO_RESULT> records;
        std::vector<FileReport> reports;
        const RunStatus status = RecognizeBatch(context, list, infos, &records, &reports);
        // Without records (no server, no tags) nothing can be said of the part.
        if (infos.size() != list.size() || records.size() != list.size() || reports.size() != list.size()) {
            return status == RunStatus::kOk ? LUMORECO_ERROR_INTERNAL : StatusOf(status);
        }
        for (size_t j = 0; j < list.size(); ++j) {
            lumoreco_result out{};
            FillSong(out, infos[j]);
            out.outcome = records[j].nOutcome;
            out.answer_id = records[j].lAnswerId;
            out.signature[0] = records[j].dwSig1;
            out.signature[1] = records[j].dwSig2;
            std::memcpy(out.fingerprint, records[j].fingerprint, sizeof out.fingerprint);
            if (extended) FillExtension(out, FileStatusOf(infos[j].bFound, reports[j], status), reports[j]);
            Store(results, resultSize, taken[start + j], out);
        }
        if (status != RunStatus::kOk) return StatusOf(status);
    }
    return LUMORECO_OK;
}

int IdentifyStored(RecognitionContext& context, const char* const* paths, const uint32_t* fingerprints,
                   size_t count, void* results, size_t resultSize) {
    const bool extended = resultSize == sizeof(lumoreco_result);
    StartAsFailed(results, count, resultSize);
    const std::vector<size_t> taken = PathsThatFit(paths, count);

    // Parts of what a server takes, one fingerprint query each.
    std::vector<uint32_t> words;
    for (size_t start = 0; start < taken.size(); start += LUMORECO_MAX_BATCH) {
        const size_t end = std::min(taken.size(), start + static_cast<size_t>(LUMORECO_MAX_BATCH));
        std::vector<std::string> list;
        list.reserve(end - start);
        words.assign((end - start) * LUMORECO_FINGERPRINT_WORDS, 0);
        for (size_t j = start; j < end; ++j) {
            list.emplace_back(paths[taken[j]]);
            std::memcpy(&words[(j - start) * LUMORECO_FINGERPRINT_WORDS],
                        fingerprints + taken[j] * LUMORECO_FINGERPRINT_WORDS,
                        LUMORECO_FINGERPRINT_WORDS * sizeof(uint32_t));
        }

        std::vector<RECO_SONG_INFO> infos;
        std::vector<FileReport> reports;
        const RunStatus status = RecognizeByStoredFingerprints(context, list, words.data(), infos, reports);
        // A part that was not asked about leaves its files failed.
        if (status == RunStatus::kNoServer || status == RunStatus::kNoFiles || status == RunStatus::kNoMemory)
            return StatusOf(status);
        for (size_t j = 0; j < list.size(); ++j) {
            lumoreco_result out{};
            FillSong(out, infos[j]);
            if (infos[j].bFound) {
                out.outcome = LUMORECO_OUTCOME_FINGERPRINT;
                std::memcpy(out.fingerprint, &words[j * LUMORECO_FINGERPRINT_WORDS], sizeof out.fingerprint);
            } else {
                // Settled only by an answer; a query that did not complete leaves the file open.
                out.outcome = status == RunStatus::kOk || reports[j].answeredNotFound
                                  ? LUMORECO_OUTCOME_SETTLED
                                  : LUMORECO_OUTCOME_OPEN;
            }
            if (extended) FillExtension(out, FileStatusOf(infos[j].bFound, reports[j], status), reports[j]);
            Store(results, resultSize, taken[start + j], out);
        }
        if (status != RunStatus::kOk) return StatusOf(status);
    }
    return LUMORECO_OK;
}

int IdentifyOne(RecognitionContext& context, const char* path, const uint32_t* fingerprint, bool runEngine,
                lumoreco_result* result, size_t resultSize) {
    const bool extended = resultSize == sizeof(lumoreco_result);
    std::memset(result, 0, resultSize);
    if (extended) result->file_status = LUMORECO_FILE_FAILED;
    if (std::strlen(path) > LUMORECO_MAX_PATH) return LUMORECO_ERROR_PATH_TOO_LONG;

    unsigned int words[LUMORECO_FINGERPRINT_WORDS] = {};
    if (fingerprint != nullptr) std::memcpy(words, fingerprint, sizeof words);
    RECO_SONG_INFO info;
    FileReport report;
    const RunStatus status = RecognizeByFingerprint(context, path, info, words, runEngine, &report);
    if (status != RunStatus::kOk) return StatusOf(status);
    FillSong(*result, info);
    if (info.bFound) {
        result->outcome = LUMORECO_OUTCOME_FINGERPRINT;
        std::memcpy(result->fingerprint, words, sizeof result->fingerprint);
    } else {
        result->outcome = LUMORECO_OUTCOME_SETTLED;
    }
    if (extended) FillExtension(*result, FileStatusOf(info.bFound, report, status), report);
    return LUMORECO_OK;
}

}  // namespace lumoreco::capi
