// What identify and recheck share: finding the server, the files and the store before a run,
// writing results as they come, and the exit code at the end.
#ifndef LUMORECO_CLI_COMMANDSUPPORT_H
#define LUMORECO_CLI_COMMANDSUPPORT_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "ExitCodes.h"
#include "FileResult.h"
#include "FingerprintStore.h"
#include "Options.h"
#include "ProgressBar.h"
#include "Recognizer.h"
#include "toolkit/FolderWalk.h"

namespace lumoreco::cli {

void PrintError(Console& console, const std::string& message);
void PrintWarning(Console& console, const std::string& message);

// Reports what a walk of the PATHs met: each missing path as an error, each unreadable folder and
// file as a warning. true when a path was missing (the run stops with kExitMissingPath).
bool ReportWalkProblems(Console& console, const toolkit::WalkResult& walk);

// The server address from --server, else LUMORECO_SERVER. "HOST:PORT" becomes
// "http://HOST:PORT/". Empty when there is none; `error` is set when the address is unusable.
std::string ResolveServerAddress(const std::string& fromOption, std::string& error);

// The HTTP layer's word on the last request of this thread: 0, a connection failure (below
// 1000), or 1000 + the status of a refusal. The library says only that a request did not go out;
// this tells a refusal from a server that is not there. Empty where nothing knows.
using LastHttpError = std::function<int()>;

// The files one batch holds: what was asked for, never more than a server with the default
// limits takes in one query (lines and body bytes alike).
size_t BatchSizeFor(int requested);

// Everything a run needs before its first request.
struct RunSetup {
    std::string server;
    std::vector<std::string> files;
    std::unique_ptr<FingerprintStore> store;
    bool someFolderUnreadable = false;
};

// Checks the server address, walks the PATHs and opens the store, reporting each problem in a
// line on stderr. kExitOk to go on, else the exit code to stop with.
int PrepareRun(const Options& options, Console& console, RunSetup& setup);

// The running state of one command, from the first request to the exit code.
class RunReport {
public:
    RunReport(const Options& options, Console& console, size_t filesTotal, size_t batchesTotal);

    // Writes the recognised tags when asked, and the JSON line of the file. True when tags were
    // written into the file (its bytes, and so its signature, changed).
    bool Add(FileResult result, FingerprintStore* store);
    void Progress(size_t batchesDone);
    void Verbose(const std::string& what, const TransportStats& stats);
    // The last request did not go out: says why (httpError as LastHttpError gives it) and stops
    // the run with kExitServerUnreachable.
    void NotSent(const std::string& server, int httpError);
    void Warn(const std::string& message);
    // Once per run: a call the library could not run through for a reason of this machine (the
    // engine, its exchange folder), which the failed files alone would not explain.
    void CallFailed(CallStatus status);
    void StoreFailed(const std::string& error);
    // Table, summary, and the exit code of the run.
    int Finish(bool someFolderUnreadable);

private:
    const Options& options_;
    Console& console_;
    size_t filesTotal_;
    std::vector<FileResult> results_;
    ProgressBar progress_;
    std::chrono::steady_clock::time_point start_;
    bool unreachable_ = false;
    bool storeFailed_ = false;
    bool callFailed_ = false;
    bool someFailed_ = false;
};

// A file whose tags a run wrote, with the fingerprint that recognised it when there is one.
struct Retagged {
    std::string path;
    std::optional<Fingerprint> fingerprint;
};

// Asks once more about files whose tags were just written: their bytes, and so the signature the
// server knows them by, changed. A file with a fingerprint sends it as it is, beside its new
// signature; the others go in one batch, where the engine runs for them once. Either way the
// server learns the new signature, so the next run settles the file by it without the engine.
void ReaskRetagged(Recognizer& recognizer, const std::vector<Retagged>& files, FingerprintStore& store,
                   RunReport& report);

}  // namespace lumoreco::cli

#endif
