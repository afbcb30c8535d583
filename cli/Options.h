// What the command line asks for, after parsing and checking.
#ifndef LUMORECO_CLI_OPTIONS_H
#define LUMORECO_CLI_OPTIONS_H

#include <array>
#include <string>
#include <vector>

namespace lumoreco::cli {

enum class Command { kNone, kIdentify, kRecheck, kFingerprint };

// The shapes `lumoreco fingerprint` prints in, as fpcalc names them.
enum class FingerprintFormat { kText, kJson, kPlain };

struct Options {
    Command command = Command::kNone;
    bool help = false;     // --help: print ParseResult::text and stop
    bool version = false;  // --version: the same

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

    // fingerprint
    FingerprintFormat format = FingerprintFormat::kText;
    bool raw = false;  // the words as numbers instead of Chromaprint's compressed text
    int jobs = 0;      // 0: one worker per core the process may use
};

struct ParseResult {
    bool ok = false;
    std::string error;  // one line for the person at the terminal, when !ok
    std::string text;   // the help or version text, when options.help or options.version
    Options options;
};

// Parses argv[1..] with CLI11. Options may come before or after the paths, as --name VALUE or
// --name=VALUE; "--" ends the options. Options left off the command line come from LUMORECO_...
// variables where the help names one.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The largest --batch accepted on the command line. A run never sends more lines in one query
// than the server takes (common::wire::kMaxQueryLines, or what the server says), whatever this is.
constexpr int kMaxBatchSize = 10000;

}  // namespace lumoreco::cli

#endif
