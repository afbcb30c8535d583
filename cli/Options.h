// What the command line asks for, after parsing and checking.
#ifndef LUMORECO_CLI_OPTIONS_H
#define LUMORECO_CLI_OPTIONS_H

#include <array>
#include <string>
#include <vector>

namespace lumoreco::cli {

enum class Command { kNone, kIdentify, kRecheck };

struct Options {
    Command command = Command::kNone;
    bool help = false;     // --help: print the help of `command` (or the general help) and stop
    bool version = false;  // --version

    std::string server;  // empty: taken from LUMORECO_SERVER by the command
    std::array<std::string, 3> info = {"lumoreco", LUMORECO_VERSION, "cli"};
    int batchSize = 100;
    bool json = false;
    bool withFingerprint = false;
    bool verbose = false;
    bool writeTags = false;
    bool dryRun = false;
    bool forceEngine = false;  // recheck --engine
    std::string storePath;     // empty: the default location
    std::vector<std::string> paths;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // one line for the person at the terminal, when !ok
    Options options;
};

// Parses argv[1..]. Options may come before or after the paths, as --name VALUE or --name=VALUE
// (common::SplitCommandLine); "--" ends the options.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The largest --batch accepted: the library sizes its query by the batch, and the server limits
// the lines of one query.
constexpr int kMaxBatchSize = 10000;

}  // namespace lumoreco::cli

#endif
