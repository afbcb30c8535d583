// The batch driver: a signature query for every file of the batch, then one engine run and one
// fingerprint query for the files the first answer left open.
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

// The class's result record carries the work record's fingerprint as it is.
static_assert(sizeof(RECO_RESULT::fingerprint) == sizeof(RECO_ITEM::fingerprint), "one fingerprint length");

namespace {

void TakeEvidence(FileReport& report, const AnswerEvidence& evidence) {
    report.score = evidence.score;
    report.settledBy.assign(evidence.settledBy, strnlen(evidence.settledBy, sizeof evidence.settledBy));
}

// The fingerprint query over the m open copies that the engine fingerprinted. With reports, a
// copy the engine gave no fingerprint stays out of the query (and keeps its open status);
// reportOf(i) is the report of copy i. false when no body could be had.
template <typename ReportOf>
bool AskByFingerprint(RecognitionContext& context, RECO_ITEM* copies, const FileFacts* facts, int32_t m,
                      bool holdBack, ReportOf reportOf, Exchange* pExchange, bool* pAsked) {
    *pAsked = true;
    if (!holdBack) return QueryByFingerprint(context.Query(), copies, facts, m, pExchange);

    std::vector<int32_t> asked;
    asked.reserve(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
        if (HasNoFingerprint(copies[i])) {
            reportOf(i).notFingerprinted = true;
        } else {
            asked.push_back(i);
        }
    }
    if (asked.empty()) {
        *pAsked = false;
        return true;
    }
    const auto count = static_cast<int32_t>(asked.size());
    auto records = NewWorkRecords(asked.size());
    std::vector<FileFacts> askedFacts(asked.size());
    std::vector<AnswerEvidence> evidence(asked.size());
    for (int32_t j = 0; j < count; ++j) {
        records[j] = copies[asked[j]];
        askedFacts[j] = facts[asked[j]];
    }
    if (!QueryByFingerprint(context.Query(), records.get(), askedFacts.data(), count, pExchange,
                            evidence.data())) {
        return false;
    }
    for (int32_t j = 0; j < count; ++j) {
        copies[asked[j]] = records[j];
        if (records[j].nStatus == RECO_STATUS_FOUND) TakeEvidence(reportOf(asked[j]), evidence[j]);
    }
    return true;
}

}  // namespace

RunStatus RecognizeBatch(RecognitionContext& context, const std::vector<std::string>& paths,
                         std::vector<RECO_SONG_INFO>& infos, std::vector<RECO_RESULT>* pResults,
                         std::vector<FileReport>* pReports) {
    LogMarker("In");
    if (context.serverAddress.empty()) return RunStatus::kNoServer;

    std::vector<RECO_TAG_ENTRY> tags;
    if (!CollectTags(paths, tags)) return RunStatus::kNoFiles;
    const size_t n = tags.size();
    if (n == 0) return RunStatus::kNoFiles;

    auto first = NewWorkRecords(n);
    std::vector<FileFacts> facts(n);
    infos.clear();
    infos.resize(n);
    // A caller's list that already holds records keeps them; this batch's records follow, and
    // path k's record is the k-th of those.
    const size_t resultBase = pResults != nullptr ? pResults->size() : 0;
    const size_t reportBase = pReports != nullptr ? pReports->size() : 0;
    if (pReports != nullptr) pReports->resize(reportBase + n);
    for (size_t k = 0; k < n; ++k) {
        facts[k] = FillRecordFromTagEntry(first[k], tags[k]);
        if (pReports != nullptr) (*pReports)[reportBase + k].missing = !facts[k].exists;
        if (pResults != nullptr) {
            RECO_RESULT result;
            result.dwSig1 = first[k].dwSig1;
            result.dwSig2 = first[k].dwSig2;
            pResults->push_back(result);
        }
    }
    auto resultOf = [&](size_t k) -> RECO_RESULT& { return (*pResults)[resultBase + k]; };
    LogMarker("1");

    RebuildQueryPrefix(context);

    const auto count = static_cast<int32_t>(n);
    bool allSettled = false;
    Exchange exchange = Exchange::kNotSent;
    // Without a signature answer every record is still open and goes on to the fingerprint query.
    std::vector<AnswerEvidence> evidence(pReports != nullptr ? n : 0);
    if (QueryBySignature(context.Query(), &allSettled, first.get(), facts.data(), count, &exchange,
                         pReports != nullptr ? evidence.data() : nullptr)) {
        LogMarker("2.1");
        for (size_t k = 0; k < n; ++k) {
            if (pReports != nullptr) {
                FileReport& report = (*pReports)[reportBase + k];
                report.answeredNotFound = first[k].nStatus == RECO_STATUS_NOT_FOUND;
                if (first[k].nStatus == RECO_STATUS_FOUND) TakeEvidence(report, evidence[k]);
            }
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
        if (allSettled) return StatusOfExchange(exchange);
    }

    LogMarker("2.2");
    auto second = NewWorkRecords(n);
    std::vector<FileFacts> secondFacts(n);
    std::vector<size_t> origin(n);
    int32_t open = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!IsSettled(first[k].nStatus)) {
            second[open] = first[k];
            secondFacts[open] = facts[k];
            origin[open++] = k;
        }
    }

    char exchangePath[kExchangePathSize];
    bool noFolder = false;
    // Held until the fingerprints are back: no other run writes this exchange file meanwhile.
    const ExchangeFileLock exchangeLock =
        ReserveExchangeFile(exchangePath, context.batchFileCounter, &noFolder);

    if (!RunEngineTimed(context.statistics, exchangePath, second.get(), open)) {
        LogMarker("OUT==3");
        return noFolder ? RunStatus::kNoExchangeFolder : RunStatus::kEngineFailed;
    }
    bool asked = true;
    auto reportOf = [&](int32_t i) -> FileReport& { return (*pReports)[reportBase + origin[i]]; };
    if (!AskByFingerprint(context, second.get(), secondFacts.data(), open, pReports != nullptr, reportOf,
                          &exchange, &asked)) {
        LogMarker("OUT==3");
        return RunStatus::kNoMemory;
    }
    LogMarker("3");

    // Every copy returns to the place it came from, with its fingerprint and answer.
    int32_t next = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!IsSettled(first[k].nStatus)) first[k] = second[next++];
    }

    for (size_t k = 0; k < n; ++k) {
        if (pReports != nullptr)
            (*pReports)[reportBase + k].answeredNotFound = first[k].nStatus == RECO_STATUS_NOT_FOUND;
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
    // With nothing left to ask, the signature query was the run's last.
    return StatusOfExchange(exchange);
}

}  // namespace lumoreco
