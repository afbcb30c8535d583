// What identify and recheck share: finding the server, the files and the store before a run,
// writing results as they come, and the exit code at the end.
#ifndef LUMORECO_CLI_COMMANDSUPPORT_H
#define LUMORECO_CLI_COMMANDSUPPORT_H

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "ExitCodes.h"
#include "FileResult.h"
#include "FingerprintStore.h"
#include "Options.h"
#include "ProgressBar.h"
#include "Recognizer.h"

namespace lumoreco::cli {

void PrintError(Console& console, const std::string& message);
void PrintWarning(Console& console, const std::string& message);

// The server address from --server, else LUMORECO_SERVER. "HOST:PORT" becomes
// "http://HOST:PORT/". Empty when there is none; `error` is set when the address is unusable.
std::string ResolveServerAddress(const std::string& fromOption, std::string& error);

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

    // Writes the recognised tags when asked, and the JSON line of the file.
    void Add(FileResult result, FingerprintStore* store);
    void Progress(size_t batchesDone);
    void Verbose(const std::string& what, const TransportStats& stats);
    void Unreachable(const std::string& server);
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
    bool someFailed_ = false;
};

}  // namespace lumoreco::cli

#endif
