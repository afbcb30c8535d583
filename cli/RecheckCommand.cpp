// lumoreco recheck: every file with its stored fingerprint where that still describes the file,
// so that the engine runs only where it must.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "FileFacts.h"
#include "ToolCommands.h"

namespace lumoreco::cli {

namespace {

// A file to recheck, as it stood when the run looked at it.
struct StoredFile {
    std::string path;
    FileFacts facts;
    std::optional<StoredFingerprint> entry;
    bool valid = false;  // the entry still describes the file
};

// Puts one file's answer into the report and the store: a fresh engine fingerprint is kept, an
// entry that no longer describes its file goes. kept gets the fingerprint the file settled with;
// true when the report rewrote the file's tags.
bool Settle(const StoredFile& file, bool ranEngine, const RECO_SONG_INFO& info,
            const Fingerprint& fingerprint, const FileReport& fileReport, CallStatus status,
            FingerprintStore& store, RunReport& report, std::optional<Fingerprint>& kept) {
    FileResult r;
    r.path = file.path;
    r.identified = file.facts;
    if (!info.bFound && fileReport.state == FileState::kUnreadable) {
        r.settled = Settlement::kUnreadable;
    } else if (status != CallStatus::kOk || (!info.bFound && fileReport.state != FileState::kNotFound)) {
        r.settled = Settlement::kFailed;
    } else if (info.bFound) {
        r.found = true;
        r.title = info.strTitle;
        r.artist = info.strArtist;
        r.album = info.strAlbum;
        r.settled = ranEngine ? Settlement::kFingerprint : Settlement::kStoredFingerprint;
        r.fingerprint = fingerprint;
        WithEvidence(r, fileReport);
    } else {
        r.settled = Settlement::kNotFound;
    }

    bool stored = true;
    if (r.settled == Settlement::kFingerprint) {
        const bool valid = file.valid;
        StoredFingerprint fresh{file.facts, valid ? file.entry->sig1 : 0, valid ? file.entry->sig2 : 0,
                                valid ? file.entry->answerId : 0, fingerprint};
        stored = store.Put(fresh);
    } else if (file.entry && !file.valid) {
        stored = store.Remove(file.facts.absolutePath);
    }
    if (!stored) report.StoreFailed(store.LastError());

    kept = r.fingerprint;
    return report.Add(std::move(r), &store);
}

}  // namespace

int RunRecheck(const Options& options, Recognizer& recognizer, Console& console,
               const LastHttpError& lastHttpError) {
    RunSetup setup;
    if (int code = PrepareRun(options, console, setup); code != kExitOk) return code;

    FingerprintStore& store = *setup.store;
    // A file without a fingerprint that still describes it needs the engine anyway: those go in
    // batches as identify asks, where exact copies the server knows settle by their signature
    // and the engine runs once per batch for the rest. The others go with their stored
    // fingerprints and no engine run (with --engine, every file goes one by one through the engine).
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

    // Files whose stored fingerprint still describes them go in batches of identify's size, one
    // fingerprint query each; the rest (with --engine, all) one by one through the engine.
    std::vector<StoredFile> byStored;
    std::vector<StoredFile> byEngine;
    for (const std::string& path : withStored) {
        StoredFile file;
        file.path = path;
        if (!ReadFileFacts(path, file.facts)) {
            // Gone since the walk found it.
            FileResult r;
            r.path = path;
            r.settled = Settlement::kUnreadable;
            report.Add(std::move(r), &store);
            report.Progress(0);
            continue;
        }
        file.entry = store.Find(file.facts.absolutePath);
        file.valid = file.entry && EntryMatches(*file.entry, file.facts);
        (file.valid && !options.forceEngine ? byStored : byEngine).push_back(std::move(file));
    }

    for (size_t first = 0; first < byStored.size(); first += batchSize) {
        const size_t end = std::min(byStored.size(), first + batchSize);
        std::vector<std::string> paths;
        std::vector<Fingerprint> fingerprints;
        for (size_t k = first; k < end; ++k) {
            paths.push_back(byStored[k].path);
            fingerprints.push_back(byStored[k].entry->fingerprint);
        }
        std::vector<RECO_SONG_INFO> infos;
        std::vector<FileReport> reports;
        const CallStatus status =
            recognizer.RecognizeByStoredFingerprints(paths, fingerprints, infos, reports);
        // A call that stopped early may leave the lists short; its files count as failed.
        infos.resize(paths.size());
        reports.resize(paths.size());
        report.Verbose("stored batch " + std::to_string(first / batchSize + 1) + "/" +
                           std::to_string((byStored.size() + batchSize - 1) / batchSize),
                       recognizer.Stats());
        report.CallFailed(status);
        if (!store.Begin()) report.StoreFailed(store.LastError());
        std::vector<Retagged> retagged;
        for (size_t k = first; k < end; ++k) {
            const size_t j = k - first;
            std::optional<Fingerprint> kept;
            if (Settle(byStored[k], false, infos[j], fingerprints[j], reports[j], status, store, report,
                       kept))
                retagged.push_back({byStored[k].path, kept});
            report.Progress(0);
        }
        if (!store.Commit()) report.StoreFailed(store.LastError());
        if (status == CallStatus::kNotSent) {
            report.NotSent(setup.server, lastHttpError ? lastHttpError() : 0);
            return report.Finish(setup.someFolderUnreadable);
        }
        ReaskRetagged(recognizer, retagged, store, report);
    }

    for (const StoredFile& file : byEngine) {
        Fingerprint fingerprint = file.valid ? file.entry->fingerprint : Fingerprint{};
        RECO_SONG_INFO info;
        FileReport fileReport;
        const CallStatus status =
            recognizer.RecognizeByFingerprint(file.path, info, fingerprint, true, fileReport);
        report.Verbose(file.path, recognizer.Stats());
        report.CallFailed(status);
        std::optional<Fingerprint> kept;
        const bool retagged = Settle(file, true, info, fingerprint, fileReport, status, store, report, kept);
        report.Progress(0);
        if (status == CallStatus::kNotSent) {
            report.NotSent(setup.server, lastHttpError ? lastHttpError() : 0);
            break;
        }
        if (retagged) ReaskRetagged(recognizer, {{file.path, kept}}, store, report);
    }
    return report.Finish(setup.someFolderUnreadable);
}

}  // namespace lumoreco::cli
