// lumoreco identify: batches of files through the library's batch recognition; fingerprints that
// recognised a song go into the store.
#include <algorithm>
#include <deque>
#include <optional>

#include "CommandSupport.h"
#include "FileFacts.h"
#include "ToolCommands.h"

namespace lumoreco::cli {
namespace {

FileResult ResultOf(const std::string& path, const RECO_SONG_INFO& info, const RECO_RESULT& result,
                    const FileReport& report) {
    FileResult r;
    r.path = path;
    r.outcome = OutcomeRecord{result.nOutcome, result.dwSig1, result.dwSig2, result.lAnswerId};
    if (info.bFound) {
        r.found = true;
        r.title = info.strTitle;
        r.artist = info.strArtist;
        r.album = info.strAlbum;
        if (result.nOutcome == RECO_OUTCOME_BY_FINGERPRINT) {
            r.settled = Settlement::kFingerprint;
            Fingerprint fp;
            std::copy(std::begin(result.fingerprint), std::end(result.fingerprint), fp.begin());
            r.fingerprint = fp;
        } else {
            r.settled = Settlement::kSignature;
        }
    } else {
        r.settled = UnansweredSettlement(report);
    }
    return WithEvidence(r, report);
}

// Keeps the fingerprint of a file it recognised; forgets one that no longer describes the file.
bool UpdateStore(FingerprintStore& store, const FileResult& r, std::string& error) {
    if (!r.identified) return true;  // could not be examined: nothing to key by
    // Keyed by what the file was when it was fingerprinted: a file changed since then no longer
    // matches the entry, and a later run fingerprints it afresh.
    const FileFacts& facts = *r.identified;
    bool ok = true;
    if (r.settled == Settlement::kFingerprint && r.fingerprint) {
        StoredFingerprint entry{facts, r.outcome->sig1, r.outcome->sig2, r.outcome->answerId, *r.fingerprint};
        ok = store.Put(entry);
    } else if (auto existing = store.Find(facts.absolutePath)) {
        uint32_t sig1 = r.outcome ? r.outcome->sig1 : 0;
        uint32_t sig2 = r.outcome ? r.outcome->sig2 : 0;
        if (!EntryMatches(*existing, facts, sig1, sig2)) ok = store.Remove(facts.absolutePath);
    }
    if (!ok) error = store.LastError();
    return ok;
}

// The request manager's error for a 413 answer.
constexpr int kRefusedAsTooLarge = 1413;

}  // namespace

bool RecognizeInBatches(const std::vector<std::string>& files, const Options& options, Recognizer& recognizer,
                        RunSetup& setup, RunReport& report, const LastHttpError& lastHttpError) {
    const size_t batchSize = BatchSizeFor(options.batchSize);
    std::deque<std::vector<std::string>> pending;
    for (size_t first = 0; first < files.size(); first += batchSize) {
        auto begin = files.begin() + static_cast<std::ptrdiff_t>(first);
        pending.emplace_back(begin,
                             begin + static_cast<std::ptrdiff_t>(std::min(batchSize, files.size() - first)));
    }
    size_t batches = pending.size();
    if (static_cast<size_t>(options.batchSize) > batchSize)
        report.Warn("batches of " + std::to_string(batchSize) +
                    " files: a server takes no more in one query");

    for (size_t done = 0; !pending.empty();) {
        std::vector<std::string> paths = std::move(pending.front());
        pending.pop_front();
        // What each file is as it goes to be identified: the store keys its fingerprint by this,
        // and tags are only written into a file that is still the same.
        std::vector<std::optional<FileFacts>> identified(paths.size());
        for (size_t k = 0; k < paths.size(); ++k) {
            FileFacts facts;
            if (ReadFileFacts(paths[k], facts)) identified[k] = facts;
        }
        std::vector<RECO_SONG_INFO> infos;
        std::vector<RECO_RESULT> results;
        std::vector<FileReport> reports;
        const CallStatus status = recognizer.RecognizeBatch(paths, infos, results, reports);
        // A batch that stopped early may leave the lists short; its files count as failed.
        infos.resize(paths.size());
        results.resize(paths.size());
        reports.resize(paths.size());
        TransportStats stats = recognizer.Stats();
        report.Verbose("batch " + std::to_string(done + 1) + "/" + std::to_string(batches), stats);
        const bool notSent = status == CallStatus::kNotSent;
        const int httpError = notSent && lastHttpError ? lastHttpError() : 0;
        if (httpError == kRefusedAsTooLarge && paths.size() > 1) {
            // A server with smaller limits than the defaults: the batch is asked about again in
            // halves (their engine runs again), and so is every later batch that is still too large.
            const auto half = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2);
            pending.emplace_front(half, paths.end());
            pending.emplace_front(paths.begin(), half);
            ++batches;
            report.Warn("the server refused a batch of " + std::to_string(paths.size()) +
                        " files as too large (HTTP 413); asking in halves");
            continue;
        }
        report.CallFailed(status);
        FingerprintStore& store = *setup.store;
        if (!store.Begin()) report.StoreFailed(store.LastError());
        std::vector<Retagged> retagged;
        for (size_t k = 0; k < paths.size(); ++k) {
            FileResult r = ResultOf(paths[k], infos[k], results[k], reports[k]);
            r.identified = identified[k];
            std::string error;
            if (!UpdateStore(store, r, error)) report.StoreFailed(error);
            std::optional<Fingerprint> fingerprint = r.fingerprint;
            if (report.Add(std::move(r), &store)) retagged.push_back({paths[k], fingerprint});
        }
        if (!store.Commit()) report.StoreFailed(store.LastError());
        ++done;
        report.Progress(done);
        if (notSent) {
            report.NotSent(setup.server, httpError);
            return false;
        }
        ReaskRetagged(recognizer, retagged, store, report);
    }
    return true;
}

int RunIdentify(const Options& options, Recognizer& recognizer, Console& console,
                const LastHttpError& lastHttpError) {
    RunSetup setup;
    if (int code = PrepareRun(options, console, setup); code != kExitOk) return code;
    const size_t batchSize = BatchSizeFor(options.batchSize);
    RunReport report(options, console, setup.files.size(), (setup.files.size() + batchSize - 1) / batchSize);
    recognizer.SetInfo(setup.server, options.info);
    report.Progress(0);
    RecognizeInBatches(setup.files, options, recognizer, setup, report, lastHttpError);
    return report.Finish(setup.someFolderUnreadable);
}

}  // namespace lumoreco::cli
