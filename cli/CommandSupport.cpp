/*
 * Carries a recognition run from its checks to its exit code. PrepareRun settles the server
 * address, the files and the store, and stops at the first that fails. RunReport then takes each
 * result through Add, and its failure flags build up until Finish turns them into one exit code.
 * ReaskRetagged serves the files whose tags were written. Results go to out and messages to err,
 * and the progress bar is cleared before a line is printed over it.
 */
#include "CommandSupport.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "JsonWriter.h"
#include "Summary.h"
#include "TableWriter.h"
#include "TagWriter.h"
#include "TextForms.h"
#include "common/ServerAddress.h"
#include "common/WireFormat.h"
#include "toolkit/FolderWalk.h"

namespace lumoreco::cli {

void PrintError(Console& console, const std::string& message) {
    console.err << "lumoreco: error: " << Printable(message) << "\n" << std::flush;
}

void PrintWarning(Console& console, const std::string& message) {
    console.err << "lumoreco: warning: " << Printable(message) << "\n" << std::flush;
}

bool ReportWalkProblems(Console& console, const toolkit::WalkResult& walk) {
    for (const std::string& missing : walk.missingPaths)
        PrintError(console, "no such file or folder: " + missing);
    // The run is about to stop, so the warnings about unreadable folders and files are left out.
    if (!walk.missingPaths.empty()) return true;
    for (const std::string& folder : walk.unreadableFolders)
        PrintWarning(console, "cannot read folder " + folder);
    for (const std::string& file : walk.unreadableFiles) PrintWarning(console, "cannot examine " + file);
    return false;
}

// An empty return has two meanings: with error untouched no address was given, and with error set
// the address was unusable. An empty option or variable counts as not given.
std::string ResolveServerAddress(const std::string& fromOption, std::string& error) {
    std::string address = fromOption;
    if (address.empty()) {
        const char* env = std::getenv("LUMORECO_SERVER");
        if (env != nullptr) address = env;
    }
    if (address.empty()) return {};
    std::string url;
    if (!common::ServerUrl(address, url, error)) return {};
    return url;
}

size_t BatchSizeFor(int requested) {
    const size_t largest = std::min(common::wire::kMaxQueryLines, common::wire::kMaxLinesPerQueryBody);
    // Zero and negative requests are raised to 1 before the cast, since a negative int would turn
    // into a huge size_t and come out as the largest batch: -3 gives 1.
    return std::min(static_cast<size_t>(std::max(requested, 1)), largest);
}

int PrepareRun(const Options& options, Console& console, RunSetup& setup) {
    std::string error;
    setup.server = ResolveServerAddress(options.server, error);
    // Must come before the test for an empty server, because an unusable address also comes back
    // empty and would be reported as missing.
    if (!error.empty()) {
        PrintError(console, error);
        return kExitUsage;
    }
    if (setup.server.empty()) {
        PrintError(console, "no server address: give --server URL or set LUMORECO_SERVER");
        return kExitNoServer;
    }

    toolkit::WalkResult walk = toolkit::WalkAudioFiles(options.paths, toolkit::NamedFiles::AudioOnly);
    // The table lists files sorted by bytes, whatever order the PATHs came in.
    std::sort(walk.files.begin(), walk.files.end());
    if (ReportWalkProblems(console, walk)) return kExitMissingPath;
    for (const std::string& file : walk.skipped) PrintWarning(console, "skipping " + file);
    // A file that could not even be examined is one the run failed on.
    setup.someFolderUnreadable = !walk.unreadableFolders.empty() || !walk.unreadableFiles.empty();
    setup.files = std::move(walk.files);
    // Only a warning: the store is still opened and the run goes on with no files.
    if (setup.files.empty()) PrintWarning(console, "no audio files found");

    std::string storePath = options.storePath.empty() ? DefaultStorePath() : options.storePath;
    if (storePath.empty()) {
        PrintError(console,
                   "no place for the fingerprint store: set HOME or XDG_DATA_HOME, or give --store FILE");
        return kExitStore;
    }
    setup.store = FingerprintStore::Open(storePath, error);
    if (!setup.store) {
        PrintError(console, "fingerprint store: " + error);
        return kExitStore;
    }
    return kExitOk;
}

// Keeps references to options and console, so both must outlive the report. The clock starts here,
// so the time in the summary counts from the making of the report.
RunReport::RunReport(const Options& options, Console& console, size_t filesTotal, size_t batchesTotal)
    : options_(options),
      console_(console),
      filesTotal_(filesTotal),
      progress_(console.err, console.errIsTerminal, filesTotal, batchesTotal),
      start_(std::chrono::steady_clock::now()) {
    results_.reserve(filesTotal);
}

// The tags come first, because the JSON line shows their changes and any error. The result is
// moved into results_ last, once nothing here reads it any more.
bool RunReport::Add(FileResult result, FingerprintStore* store) {
    bool written = false;
    if (result.settled == Settlement::kFailed || result.settled == Settlement::kUnreadable)
        someFailed_ = true;
    if (options_.writeTags && result.found) {
        std::string error;
        // A file that could not be examined when it was identified cannot be shown unchanged.
        FileFacts unknown;
        // No real file has a size of -1, so these facts cannot match the file on disk.
        unknown.size = -1;
        const FileFacts& identified = result.identified ? *result.identified : unknown;
        if (!WriteTags(result.path, {result.title, result.artist, result.album}, options_.dryRun, &identified,
                       result.tagChanges, error)) {
            // A failed tag write does not stop the run. It marks the file's result and makes
            // Finish return kExitSomeFailed unless a graver failure outranks it.
            result.tagError = error;
            someFailed_ = true;
            progress_.Clear();
            PrintWarning(console_, "tags of " + result.path + " not written: " + error);
        } else if (!options_.dryRun && !result.tagChanges.empty()) {
            written = true;
            // The write changed the file, so its facts are read afresh and passed to the store. A
            // store that fails here does not change the return value: the tags are written all the
            // same.
            FileFacts now;
            if (store != nullptr && ReadFileFacts(result.path, now) && !store->Refresh(now))
                StoreFailed(store->LastError());
        }
    }
    if (options_.json) {
        progress_.Clear();
        console_.out << JsonLine(result, options_.withFingerprint, options_.writeTags, options_.dryRun)
                     << "\n"
                     << std::flush;
    }
    results_.push_back(std::move(result));
    return written;
}

// The count of files done is the number of results, so Add has to come before this for a file to
// show.
void RunReport::Progress(size_t batchesDone) { progress_.Update(results_.size(), batchesDone); }

void RunReport::Verbose(const std::string& what, const TransportStats& stats) {
    if (!options_.verbose) return;
    progress_.Clear();
    console_.err << "lumoreco: " << Printable(what) << ": engine " << stats.fpTimeMs << " ms, last answer "
                 << stats.answerLength
                 << " bytes, last request went out: " << (stats.requestSent ? "yes" : "no") << "\n"
                 << std::flush;
}

// Codes above 1000 carry the HTTP status: 1413 is status 413, 1503 is 503, and 1404 is printed as
// "HTTP 404". Anything up to 1000 is taken as no connection.
void RunReport::NotSent(const std::string& server, int httpError) {
    unreachable_ = true;
    progress_.Clear();
    const int base = 1000;  // HTTP_ERROR_STATUS_BASE of the request manager
    const std::string at = "the recognition server at " + server;
    if (httpError == base + 413) {
        PrintError(console_, at + " refused the request as too large (HTTP 413), even for a single file");
    } else if (httpError == base + 503) {
        PrintError(console_, at + " is busy and refused the request (HTTP 503); try again later");
    } else if (httpError > base) {
        PrintError(console_, at + " refused the request (HTTP " + std::to_string(httpError - base) + ")");
    } else {
        PrintError(console_, at + " could not be reached");
    }
}

void RunReport::Warn(const std::string& message) {
    progress_.Clear();
    PrintWarning(console_, message);
}

// Other statuses are ignored. callFailed_ only keeps the message from repeating; Finish does not
// read it, so the exit code rests on the other flags.
void RunReport::CallFailed(CallStatus status) {
    if (status != CallStatus::kEngineFailed && status != CallStatus::kTempFolder) return;
    if (!callFailed_) {
        progress_.Clear();
        PrintError(console_, CallStatusText(status));
    }
    callFailed_ = true;
}

void RunReport::StoreFailed(const std::string& error) {
    // Only the first failure is printed, but the flag stays set and decides the exit code.
    if (!storeFailed_) {
        progress_.Clear();
        PrintError(console_, "cannot write to the fingerprint store: " + error);
    }
    storeFailed_ = true;
}

// The flags are tested in order of rank: an unreachable server hides a store failure, and that
// hides failed files. The summary gets the files never reached, so 10 in total with 4 added gives
// 6. Add must not be called more than filesTotal times, or this unsigned difference would wrap.
// With JSON there is no table, as each line went out in Add.
int RunReport::Finish(bool someFolderUnreadable) {
    progress_.Clear();
    if (!options_.json && !results_.empty()) {
        console_.out << FormatTable(results_, options_.writeTags, options_.dryRun, console_.outColumns)
                     << std::flush;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    console_.err << FormatSummary(results_, filesTotal_ - results_.size(), seconds) << "\n" << std::flush;
    if (unreachable_) return kExitServerUnreachable;
    if (storeFailed_) return kExitStore;
    if (someFailed_ || someFolderUnreadable) return kExitSomeFailed;
    return kExitOk;
}

void ReaskRetagged(Recognizer& recognizer, const std::vector<Retagged>& files, FingerprintStore& store,
                   RunReport& report) {
    std::vector<std::string> withoutFingerprint;
    for (const Retagged& file : files) {
        // Files without a fingerprint are set aside, so that one batch after the loop can take
        // them all.
        if (!file.fingerprint) {
            withoutFingerprint.push_back(file.path);
            continue;
        }
        RECO_SONG_INFO info;
        // files is const, so the call is given a copy of its own.
        Fingerprint words = *file.fingerprint;
        // The outcome of this request is not looked at, so a failure here leaves the exit code as
        // it is.
        FileReport ignored;
        recognizer.RecognizeByFingerprint(file.path, info, words, false, ignored);
        report.Verbose("asked again after the tag write: " + file.path, recognizer.Stats());
    }
    if (withoutFingerprint.empty()) return;
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    std::vector<FileReport> reports;
    recognizer.RecognizeBatch(withoutFingerprint, infos, results, reports);
    report.Verbose("asked again after the tag write: " + std::to_string(withoutFingerprint.size()) + " files",
                   recognizer.Stats());
    // A fingerprint that recognised a file now is kept for recheck, keyed by the file as it is now.
    for (size_t k = 0; k < withoutFingerprint.size() && k < results.size() && k < infos.size(); ++k) {
        FileFacts facts;
        // Nothing is stored for a file that was not found, was settled other than by fingerprint,
        // or can no longer be examined.
        if (!infos[k].bFound || results[k].nOutcome != RECO_OUTCOME_BY_FINGERPRINT ||
            !ReadFileFacts(withoutFingerprint[k], facts))
            continue;
        StoredFingerprint entry{facts, results[k].dwSig1, results[k].dwSig2, results[k].lAnswerId, {}};
        std::copy(std::begin(results[k].fingerprint), std::end(results[k].fingerprint),
                  entry.fingerprint.begin());
        if (!store.Put(entry)) report.StoreFailed(store.LastError());
    }
}

}  // namespace lumoreco::cli
