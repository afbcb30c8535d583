// lumoreco recheck: each file by itself, with its stored fingerprint where that still describes
// the file, so that the engine runs only where it must.
#include "CommandSupport.h"
#include "FileFacts.h"
#include "ToolCommands.h"

namespace lumoreco::cli {

int RunRecheck(const Options& options, Recognizer& recognizer, Console& console,
               const LastHttpError& lastHttpError) {
    RunSetup setup;
    if (int code = PrepareRun(options, console, setup); code != kExitOk) return code;

    FingerprintStore& store = *setup.store;
    // A file without a fingerprint that still describes it needs the engine anyway: those go in
    // batches as identify asks, where exact copies the server knows settle by their signature
    // and the engine runs once per batch for the rest. The others go one by one with their
    // stored fingerprint and no engine run (with --engine, every file does, through the engine).
    std::vector<std::string> withoutStored;
    std::vector<std::string> withStored;
    for (const std::string& path : setup.files) {
        FileFacts facts;
        std::optional<StoredFingerprint> entry;
        if (ReadFileFacts(path, facts)) entry = store.Find(facts.absolutePath);
        const bool valid = entry && EntryMatches(*entry, facts);
        (valid || options.forceEngine ? withStored : withoutStored).push_back(path);
    }
    const size_t batchSize = BatchSizeFor(options.batchSize);
    RunReport report(options, console, setup.files.size(),
                     (withoutStored.size() + batchSize - 1) / batchSize);
    recognizer.SetInfo(setup.server, options.info);
    report.Progress(0);
    if (!RecognizeInBatches(withoutStored, options, recognizer, setup, report, lastHttpError))
        return report.Finish(setup.someFolderUnreadable);

    for (const std::string& path : withStored) {
        FileResult r;
        r.path = path;
        FileFacts facts;
        if (!ReadFileFacts(path, facts)) {
            // Gone since the walk found it.
            r.settled = Settlement::kUnreadable;
            report.Add(std::move(r), &store);
            report.Progress(0);
            continue;
        }
        r.identified = facts;
        std::optional<StoredFingerprint> entry = store.Find(facts.absolutePath);
        const bool valid = entry && EntryMatches(*entry, facts);
        const bool runEngine = options.forceEngine || !valid;
        Fingerprint fingerprint = valid ? entry->fingerprint : Fingerprint{};

        RECO_SONG_INFO info;
        FileReport fileReport;
        const CallStatus status =
            recognizer.RecognizeByFingerprint(path, info, fingerprint, runEngine, fileReport);
        TransportStats stats = recognizer.Stats();
        report.Verbose(path, stats);
        const bool unreachable = status == CallStatus::kNotSent;
        report.CallFailed(status);

        if (!info.bFound && fileReport.state == FileState::kUnreadable) {
            r.settled = Settlement::kUnreadable;
        } else if (status != CallStatus::kOk || (!info.bFound && fileReport.state != FileState::kNotFound)) {
            r.settled = Settlement::kFailed;
        } else if (info.bFound) {
            r.found = true;
            r.title = info.strTitle;
            r.artist = info.strArtist;
            r.album = info.strAlbum;
            r.settled = runEngine ? Settlement::kFingerprint : Settlement::kStoredFingerprint;
            r.fingerprint = fingerprint;
            WithEvidence(r, fileReport);
        } else {
            r.settled = Settlement::kNotFound;
        }

        bool stored = true;
        if (r.settled == Settlement::kFingerprint) {
            StoredFingerprint fresh{facts, valid ? entry->sig1 : 0, valid ? entry->sig2 : 0,
                                    valid ? entry->answerId : 0, fingerprint};
            stored = store.Put(fresh);
        } else if (entry && !valid) {
            stored = store.Remove(facts.absolutePath);
        }
        if (!stored) report.StoreFailed(store.LastError());

        std::optional<Fingerprint> kept = r.fingerprint;
        const bool retagged = report.Add(std::move(r), &store);
        report.Progress(0);
        if (unreachable) {
            report.NotSent(setup.server, lastHttpError ? lastHttpError() : 0);
            break;
        }
        if (retagged) ReaskRetagged(recognizer, {{path, kept}}, store, report);
    }
    return report.Finish(setup.someFolderUnreadable);
}

}  // namespace lumoreco::cli
