// recoEngine.exe: fills the fingerprints of the records in an exchange file.
//
//   recoEngine.exe [--jobs N] [--verbose] EXCHANGE_FILE
//
// The file is a 32-bit little-endian record count followed by that many 2720-byte records. Every
// record's fingerprint is computed from the audio file its path names (all zero when that file
// cannot be decoded) and the file is replaced by one with the same count and records in the same
// order. Environment: LUMORECO_ENGINE_JOBS (worker threads, default one per core),
// LUMORECO_ENGINE_VERBOSE=1 (one line per record on stderr).
//
// Exit codes: 0 the file was rewritten; 1 bad command line; 2 the exchange file is missing,
// unreadable or malformed (left as it was); 3 the new file could not be written (the old one is
// left as it was).
#include <csignal>
#include <cstdio>
#include <string>

#include "EngineOptions.h"
#include "ExchangeFile.h"
#include "FingerprintJobs.h"
#include "InterruptCleanup.h"
#include "lumoreco_fp/Fingerprint.h"

namespace {

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "recoEngine: %s\n", message.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace lumoreco::engine;
    // Diagnostics go to whatever stderr the caller gave; a reader of it that went away must not
    // end the run half way and leave the replacement file behind. (Windows has no such signal: a
    // write to a closed pipe just fails.)
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    EngineOptions options;
    std::string error;
    if (!ParseEngineOptions(argc, argv, &options, &error)) return Fail(1, error);
    lumoreco::fp::SetDecoderLogging(options.verbose);

    ExchangeFile file;
    if (!file.Open(options.exchangePath, &error)) return Fail(2, error);
    const size_t stale = file.RemoveStaleRewrites();
    if (options.verbose && stale > 0) {
        std::fprintf(stderr, "recoEngine: removed %zu file(s) left by runs that did not finish\n", stale);
    }
    HoldStopSignals();
    if (!file.BeginRewrite(&error)) return Fail(3, error);
    RemoveOnInterrupt(file.RewritePath());
    const unsigned workers = EffectiveWorkers(options.workers, file.Count());
    if (options.verbose) {
        std::fprintf(stderr, "recoEngine: %u records, %u workers\n", file.Count(), workers);
    }
    const bool done =
        FingerprintAllRecords(file, workers, options.verbose, &error) && file.CommitRewrite(&error);
    if (!done) file.AbandonRewrite();
    ForgetInterruptCleanup();
    return done ? 0 : Fail(3, error);
}
