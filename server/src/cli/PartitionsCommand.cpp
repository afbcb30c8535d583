#include <iostream>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/Arguments.h"
#include "cli/ServerCommands.h"

namespace lumoreco::server {

const char* const kPartitionsUsage =
    "Usage: lumoreco-server partitions --db URI [--count N [--rebalance]]\n"
    "\n"
    "Shows how the songs of the PostgreSQL catalogue URI are spread over the partitions of the\n"
    "fingerprint index, or, with --count, sets their number. Songs of no partition (all of them\n"
    "the first time) are dealt out; new songs go to the partition that holds fewest. Raising the\n"
    "count moves no song: the new partitions take the new songs. --rebalance moves the fewest\n"
    "songs that leave the partitions within one song of each other; lowering the count always\n"
    "does. Each partition is served by \"serve --partition K\", all of them by one or more fronts\n"
    "(\"serve --partitions URL,...\"): see server/README.md for the order of the steps.\n"
    "\n"
    "Exit codes: 0 done, 1 catalogue error, 2 wrong command line\n";

namespace {

void PrintLayout(const PartitionLayout& layout) {
    if (layout.songs.empty()) {
        std::cout << "not partitioned\n";
        return;
    }
    std::cout << "partition\tsongs\n";
    for (size_t k = 0; k < layout.songs.size(); ++k) std::cout << k << "\t" << layout.songs[k] << "\n";
    if (layout.unplaced > 0) std::cout << "none\t" << layout.unplaced << "\n";
}

}  // namespace

int RunPartitionsCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {"--db", "--count"}, {"--rebalance"}, parsed, error)) {
        std::cerr << "lumoreco-server partitions: " << error << "\n" << kPartitionsUsage;
        return kExitUsage;
    }
    if (parsed.Has("--help")) {
        std::cout << kPartitionsUsage;
        return kExitOk;
    }
    const auto db = parsed.Option("--db");
    if (!db || !parsed.operands.empty()) {
        std::cerr << "lumoreco-server partitions: needs --db URI and nothing else\n" << kPartitionsUsage;
        return kExitUsage;
    }
    long long count = 0;
    if (const auto v = parsed.Option("--count"); v && !ParseCount(*v, 1, 1024, count)) {
        std::cerr << "lumoreco-server partitions: --count takes 1 to 1024\n";
        return kExitUsage;
    }
    if (parsed.Has("--rebalance") && count == 0) {
        std::cerr << "lumoreco-server partitions: --rebalance goes with --count\n";
        return kExitUsage;
    }
    if (!IsPostgresLocation(*db)) {
        std::cerr
            << "lumoreco-server partitions: only a PostgreSQL catalogue (postgresql://...) has partitions\n";
        return kExitUsage;
    }
    try {
        const auto store = OpenCatalogue(*db, OpenMode::MustExist);
        if (count == 0) {
            PrintLayout(store->Partitions());
            return kExitOk;
        }
        size_t moved = 0;
        const PartitionLayout layout =
            store->SetPartitions(static_cast<size_t>(count), parsed.Has("--rebalance"), &moved);
        std::cerr << moved << " songs moved\n";
        PrintLayout(layout);
        return kExitOk;
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server partitions: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace lumoreco::server
