/*
 * Defines the add command and carries it out. The parser fills a shared options object, which the
 * command's run function later hands to Add. Add ingests the paths into the catalogue and, if that
 * added or updated songs, builds the index file from the same open store. Catalogue errors and
 * skipped files end in exit codes of their own.
 */
#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/ServerCommands.h"
#include "cli/ServiceManager.h"
#include "ingest/SongIngest.h"
#include "lumoreco_fp/Fingerprint.h"
#include "service/IndexHolder.h"

namespace lumoreco::server {

namespace {

// Builds the index that serve would build at start, so that serve maps it instead. A failure
// costs only that: serve builds the index itself.
void WriteIndexFile(CatalogueStore& store, const std::string& file) {
    const auto t0 = std::chrono::steady_clock::now();
    matching::IndexStorage storage;
    storage.file = file;
    // Taken before the songs are read, so that a write landing during the build cannot give the
    // index a stamp newer than its contents.
    const CatalogueState state = store.State();
    storage.source.identity = state.identity;
    storage.source.changeStamp = state.changes;
    storage.source.digest = state.digest;
    storage.threads = AllowedProcessors();
    try {
        const auto index = BuildIndex(store, matching::MatcherParams(), storage);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Cuts to one decimal instead of rounding: 12.37 s becomes 123 and prints as 12.3.
        std::cerr << "index of " << index->SongCount() << " songs written to " << file << " in "
                  << static_cast<int>(s * 10) / 10.0 << " s\n";
    } catch (const matching::IndexFileError& e) {
        // Only index file errors stop here, leaving the exit code to the ingest's result. A
        // CatalogueError from reading the store goes on to Add's handler.
        std::cerr << "lumoreco-server add: the index was not written (" << e.what()
                  << "); serve builds it at start\n";
    }
}

}  // namespace

namespace {

struct AddOptions {
    std::string db;
    std::vector<std::string> paths;
    double seconds = lumoreco::fp::kCatalogueSeconds;
    bool force = false;
    std::string index;
    bool noIndex = false;
    size_t jobs = 0;  // 0: the processors the process may use
};

int Add(const AddOptions& o) {
    // Checked before the catalogue is opened, because CreateIfMissing would create one even with
    // nothing to add.
    if (o.db.empty() || o.paths.empty()) return WrongUse("add", "needs --db FILE and at least one PATH");
    std::string indexFile = o.index;
    // For songs.db the index goes to songs.db.index. A name given with --index is kept; a
    // PostgreSQL location is no file name to extend, so there the name stays empty and no index is
    // written.
    if (indexFile.empty() && !o.noIndex && !IsPostgresLocation(o.db)) indexFile = o.db + ".index";
    // The ingest names every file it skips and why; the decoder's own notes about timestamps and
    // damaged frames would bury that in noise.
    lumoreco::fp::SetDecoderLogging(false);
    try {
        const auto store = OpenCatalogue(o.db, OpenMode::CreateIfMissing);
        IngestOptions ingest;
        ingest.fingerprintSeconds = o.seconds;
        ingest.force = o.force;
        ingest.jobs = o.jobs != 0 ? o.jobs : AllowedProcessors();
        const IngestSummary summary = IngestFiles(*store, o.paths, ingest, std::cerr);
        std::cerr << "added " << summary.added << ", updated " << summary.updated << ", unchanged "
                  << summary.unchanged << ", skipped " << summary.skipped << "; the catalogue holds "
                  << store->SongCount() << " songs\n";
        // Unchanged and skipped files do not count: a run that finds 500 files unchanged leaves
        // the index file alone, even if it is absent.
        if (!indexFile.empty() && (summary.added != 0 || summary.updated != 0))
            WriteIndexFile(*store, indexFile);
        // One skipped file is enough for this code, though the other files were added and the
        // index was written.
        return summary.skipped != 0 ? kExitSomeSkipped : kExitOk;
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server add: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace

ServerCommand DefineAddCommand(CLI::App& program) {
    // Shared because the options are filled at parsing, after this function has returned; the copy
    // of the pointer in the run function keeps them alive until then and through the run.
    auto o = std::make_shared<AddOptions>();
    CLI::App* app = program.add_subcommand("add", "add audio files to a catalogue");
    app->footer(
        std::string(
            "Adds audio files to the catalogue (created when missing). Each PATH is a file or a folder,\n"
            "walked for audio files. Per file: the tags, the signature and the fingerprint of its first S\n"
            "seconds. A file added again is updated, also under another path (a moved or copied folder:\n"
            "the same bytes or the same audio); one whose size and modification time are those the\n"
            "catalogue holds is left as it is, unless --force is given (which a change of --seconds calls\n"
            "for). Unreadable files are reported and skipped. When the catalogue changed, the matcher's\n"
            "index is written to the index file that serve maps at start."
            "\n\n") +
        "Exit codes: 0 done, 1 catalogue error, 2 wrong command line, 3 some files skipped\n");
    CatalogueOption(app, o->db);
    TableOption(app, "--seconds", o->seconds, "seconds of each file fingerprinted (default {})")
        ->check(CLI::Range(1.0, 3600.0));
    TableFlag(app, "--force", o->force, "read every file again, changed or not");
    // The range refuses an explicit 0, so in Add a 0 can only mean that the option was not given.
    TableOption(app, "--jobs", o->jobs,
                "files read at once, each by a fingerprinter of its own (default: the processors the process "
                "may use)")
        ->check(CLI::Range(1, 256));
    CLI::Option* index =
        TableOption(app, "--index", o->index,
                    "where to write the index (default: FILE with .index added; a PostgreSQL "
                    "catalogue: none)");
    // A validator's non-empty result is the error shown. Without this check an empty name would
    // look to Add like no --index at all, and the default file would be written.
    index->check(
        [](const std::string& v) { return v.empty() ? std::string("takes a file name") : std::string(); });
    // The parser refuses the two together; Add looks at noIndex only when no index name was given,
    // so --index would otherwise win silently.
    TableFlag(app, "--no-index", o->noIndex, "write no index file")->excludes(index);
    app->add_option("PATH", o->paths, "audio files and folders");
    ServerCommand command;
    command.app = app;
    command.run = [o] { return Add(*o); };
    return command;
}

}  // namespace lumoreco::server
