#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/Arguments.h"
#include "cli/ServerCommands.h"
#include "ingest/SongIngest.h"
#include "lumoreco_fp/Fingerprint.h"
#include "service/RecognitionService.h"

namespace lumoreco::server {

const char* const kAddUsage =
    "Usage: lumoreco-server add --db FILE [--seconds S] [--force] [--index FILE | --no-index] PATH...\n"
    "\n"
    "Adds audio files to the catalogue FILE (created when missing). Each PATH is a file or a\n"
    "folder, walked for audio files. Per file: the tags, the signature and the fingerprint of\n"
    "its first S seconds (default 120). A file added again is updated; one whose size and\n"
    "modification time are those the catalogue holds is left as it is, unless --force is given\n"
    "(which a change of --seconds calls for).\n"
    "Unreadable files are reported and skipped. When the catalogue changed, the matcher's index\n"
    "is written to the index file that serve maps at start (default: FILE with .index added; a\n"
    "PostgreSQL catalogue: only with --index).\n"
    "\n"
    "Exit codes: 0 done, 1 catalogue error, 2 wrong command line, 3 some files skipped\n";

namespace {

// Builds the index that serve would build at start, so that serve maps it instead. A failure
// costs only that: serve builds the index itself.
void WriteIndexFile(CatalogueStore& store, const std::string& file) {
    const auto t0 = std::chrono::steady_clock::now();
    matching::IndexStorage storage;
    storage.file = file;
    const CatalogueState state = store.State();
    storage.source.identity = state.identity;
    storage.source.changeStamp = state.changes;
    storage.source.digest = state.digest;
    storage.threads = std::max(1u, std::thread::hardware_concurrency());
    try {
        const auto index = BuildIndex(store, matching::MatcherParams(), storage);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cerr << "index of " << index->SongCount() << " songs written to " << file << " in "
                  << static_cast<int>(s * 10) / 10.0 << " s\n";
    } catch (const matching::IndexFileError& e) {
        std::cerr << "lumoreco-server add: the index was not written (" << e.what()
                  << "); serve builds it at start\n";
    }
}

}  // namespace

int RunAddCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {"--db", "--seconds", "--index"}, {"--force", "--no-index"}, parsed, error)) {
        std::cerr << "lumoreco-server add: " << error << "\n" << kAddUsage;
        return kExitUsage;
    }
    if (parsed.Has("--help")) {
        std::cout << kAddUsage;
        return kExitOk;
    }
    const auto db = parsed.Option("--db");
    double seconds = lumoreco::fp::kCatalogueSeconds;
    if (const auto s = parsed.Option("--seconds"); s && !ParseRate(*s, 1, 3600, seconds)) {
        std::cerr << "lumoreco-server add: --seconds takes a number from 1 to 3600\n";
        return kExitUsage;
    }
    if (!db || parsed.operands.empty()) {
        std::cerr << "lumoreco-server add: needs --db FILE and at least one PATH\n" << kAddUsage;
        return kExitUsage;
    }
    std::string indexFile;
    if (const auto v = parsed.Option("--index")) {
        if (v->empty() || parsed.Has("--no-index")) {
            std::cerr << "lumoreco-server add: --index takes a file name and excludes --no-index\n";
            return kExitUsage;
        }
        indexFile = *v;
    } else if (!parsed.Has("--no-index") && !IsPostgresLocation(*db)) {
        indexFile = *db + ".index";
    }
    // The ingest names every file it skips and why; the decoder's own notes about timestamps and
    // damaged frames would bury that in noise.
    lumoreco::fp::SetDecoderLogging(false);
    try {
        const auto store = OpenCatalogue(*db, OpenMode::CreateIfMissing);
        const IngestSummary summary =
            IngestFiles(*store, parsed.operands, seconds, parsed.Has("--force"), std::cerr);
        std::cerr << "added " << summary.added << ", updated " << summary.updated << ", unchanged "
                  << summary.unchanged << ", skipped " << summary.skipped << "; the catalogue holds "
                  << store->SongCount() << " songs\n";
        if (!indexFile.empty() && (summary.added != 0 || summary.updated != 0))
            WriteIndexFile(*store, indexFile);
        return summary.skipped != 0 ? kExitSomeSkipped : kExitOk;
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server add: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace lumoreco::server
