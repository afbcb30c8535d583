/*
 * Shows or changes how a PostgreSQL catalogue is divided into partitions. DefinePartitionsCommand
 * binds the options, and Partitions, run after parsing, either prints the layout or sets a new
 * count and prints the result. Tables go to stdout, messages to stderr.
 */
#include <iostream>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/ServerCommands.h"

namespace lumoreco::server {

namespace {

void PrintLayout(const PartitionLayout& layout) {
    // An empty list means that the catalogue has no partitions, which is different from partitions
    // holding 0 songs.
    if (layout.songs.empty()) {
        std::cout << "not partitioned\n";
        return;
    }
    std::cout << "partition\tsongs\n";
    for (size_t k = 0; k < layout.songs.size(); ++k) std::cout << k << "\t" << layout.songs[k] << "\n";
    // Songs in no partition get a row of their own, named "none", and only when there are some.
    if (layout.unplaced > 0) std::cout << "none\t" << layout.unplaced << "\n";
}

}  // namespace

namespace {

struct PartitionsOptions {
    std::string db;
    // 0 means that no count was given, so the layout is only shown.
    size_t count = 0;
    bool rebalance = false;
};

int Partitions(const PartitionsOptions& o) {
    if (o.db.empty()) return WrongUse("partitions", "needs --db URI");
    // Checked by the form of the location, before anything is opened, so an SQLite file is a wrong
    // use and not a catalogue error.
    if (!IsPostgresLocation(o.db)) {
        std::cerr
            << "lumoreco-server partitions: only a PostgreSQL catalogue (postgresql://...) has partitions\n"
            << "try 'lumoreco-server partitions --help'\n";
        return kExitUsage;
    }
    try {
        const auto store = OpenCatalogue(o.db, OpenMode::MustExist);
        if (o.count == 0) {
            PrintLayout(store->Partitions());
            return kExitOk;
        }
        size_t moved = 0;
        // moved is filled in by the call and printed on stderr, so stdout holds nothing but the
        // table.
        const PartitionLayout layout = store->SetPartitions(o.count, o.rebalance, &moved);
        std::cerr << moved << " songs moved\n";
        PrintLayout(layout);
        return kExitOk;
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server partitions: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace

ServerCommand DefinePartitionsCommand(CLI::App& program) {
    auto o = std::make_shared<PartitionsOptions>();
    CLI::App* app = program.add_subcommand(
        "partitions", "show or set how a PostgreSQL catalogue is cut for several servers");
    app->footer(
        std::string(
            "Shows how the songs of the PostgreSQL catalogue are spread over the partitions of the\n"
            "fingerprint index, or, with --count, sets their number. Songs of no partition (all of them\n"
            "the first time) are dealt out; new songs go to the partition that holds fewest. Raising the\n"
            "count moves no song: the new partitions take the new songs. --rebalance moves the fewest\n"
            "songs that leave the partitions within one song of each other; lowering the count always\n"
            "does. Each partition is served by \"serve --partition K\", all of them by one or more fronts\n"
            "(\"serve --partitions URL,...\"): see server/README.md for the order of the steps."
            "\n\n") +
        "Exit codes: 0 done, 1 catalogue error, 2 wrong command line\n");
    TableOption(app, "--db", o->db, "the catalogue: a postgresql:// URI");
    // The range shuts out 0, which keeps it free to mean "not given".
    CLI::Option* count =
        TableOption(app, "--count", o->count, "the number of partitions")->check(CLI::Range(1, 1024));
    // Without --count the layout is only shown and --rebalance would have no effect, so the parser
    // refuses it alone.
    TableFlag(app, "--rebalance", o->rebalance, "move songs until the partitions are even")->needs(count);
    ServerCommand command;
    command.app = app;
    // The captured pointer keeps alive the options that CLI11 fills by reference.
    command.run = [o] { return Partitions(*o); };
    return command;
}

}  // namespace lumoreco::server
