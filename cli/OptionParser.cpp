#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "Options.h"
#include "common/CommandLineWords.h"

namespace lumoreco::cli {
namespace {

enum class Applies { kBoth, kIdentify, kRecheck };

struct KnownOption {
    const char* name;
    bool takesValue;
    Applies applies;
};

constexpr KnownOption kKnownOptions[] = {
    {"--help", false, Applies::kBoth},      {"--server", true, Applies::kBoth},
    {"--info", true, Applies::kBoth},       {"--batch", true, Applies::kIdentify},
    {"--json", false, Applies::kBoth},      {"--with-fingerprint", false, Applies::kBoth},
    {"--verbose", false, Applies::kBoth},   {"--write-tags", false, Applies::kBoth},
    {"--dry-run", false, Applies::kBoth},   {"--store", true, Applies::kBoth},
    {"--engine", false, Applies::kRecheck},
};

const KnownOption* FindKnownOption(const std::string& name) {
    for (const KnownOption& known : kKnownOptions) {
        if (name == known.name) return &known;
    }
    return nullptr;
}

std::string CommandName(Command c) { return c == Command::kIdentify ? "identify" : "recheck"; }

bool ParseInfo(const std::string& value, std::array<std::string, 3>& info, std::string& error) {
    // The three texts are joined by commas on the wire, so a comma cannot be part of one.
    std::array<std::string, 3> parts;
    size_t part = 0;
    for (char ch : value) {
        if (ch == ',') {
            if (++part == parts.size()) {
                error = "--info takes at most three texts separated by commas, got \"" + value + "\"";
                return false;
            }
        } else {
            parts[part] += ch;
        }
    }
    info = parts;
    return true;
}

bool ParseBatch(const std::string& value, int& batch, std::string& error) {
    char* end = nullptr;
    errno = 0;
    long n = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
    if (value.empty() || errno != 0 || *end != '\0' || n < 1 || n > kMaxBatchSize) {
        error = "--batch needs a whole number from 1 to " + std::to_string(kMaxBatchSize) + ", got \"" +
                value + "\"";
        return false;
    }
    batch = static_cast<int>(n);
    return true;
}

bool Apply(const std::string& name, const std::string& value, Options& o, std::string& error) {
    if (name == "--help")
        o.help = true;
    else if (name == "--server")
        o.server = value;
    else if (name == "--info")
        return ParseInfo(value, o.info, error);
    else if (name == "--batch")
        return ParseBatch(value, o.batchSize, error);
    else if (name == "--json")
        o.json = true;
    else if (name == "--with-fingerprint")
        o.withFingerprint = true;
    else if (name == "--verbose")
        o.verbose = true;
    else if (name == "--write-tags")
        o.writeTags = true;
    else if (name == "--dry-run")
        o.dryRun = true;
    else if (name == "--store")
        o.storePath = value;
    else if (name == "--engine")
        o.forceEngine = true;
    if (name == "--server" && value.empty()) {
        error = "--server needs an address, for example http://127.0.0.1:8080/";
        return false;
    }
    if (name == "--store" && value.empty()) {
        error = "--store needs a file name";
        return false;
    }
    return true;
}

ParseResult Fail(std::string error) {
    ParseResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
    ParseResult result;
    Options& o = result.options;
    size_t i = 0;

    // Before the command only --help and --version make sense; "help CMD" is the same as "CMD --help".
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "help") {
            o.help = true;
        } else if (a == "identify" || a == "recheck") {
            o.command = a == "identify" ? Command::kIdentify : Command::kRecheck;
            ++i;
            break;
        } else if (!a.empty() && a[0] == '-') {
            return Fail("unknown option \"" + a + "\" before the command; try lumoreco --help");
        } else {
            return Fail("unknown command \"" + a + "\"; the commands are identify and recheck");
        }
    }
    if (o.command == Command::kNone) {
        if (o.help || o.version)
            result.ok = true;
        else
            result.error = "no command given; try lumoreco --help";
        return result;
    }

    common::OptionTable table;
    for (const KnownOption& option : kKnownOptions)
        (option.takesValue ? table.withValue : table.flags).push_back(option.name);
    table.aliases = {{"-h", "--help"}, {"-v", "--verbose"}};
    common::CommandLineWords words;
    common::WordError fault;
    if (!common::SplitCommandLine(
            std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end()), table, words,
            fault)) {
        switch (fault.kind) {
            case common::WordError::kUnknownOption:
                return Fail("unknown option \"" + fault.word + "\"; try lumoreco " + CommandName(o.command) +
                            " --help");
            case common::WordError::kMissingValue:
                return Fail(fault.word + " needs a value");
            case common::WordError::kUnexpectedValue:
                return Fail(fault.word + " takes no value");
        }
    }
    for (const common::OptionWord& word : words.options) {
        const KnownOption* known = FindKnownOption(word.name);
        if ((known->applies == Applies::kIdentify && o.command != Command::kIdentify) ||
            (known->applies == Applies::kRecheck && o.command != Command::kRecheck)) {
            return Fail(word.name + " does not apply to " + CommandName(o.command));
        }
        std::string error;
        if (!Apply(word.name, word.value.value_or(std::string()), o, error)) return Fail(error);
    }
    o.paths = std::move(words.operands);

    if (o.help) {
        result.ok = true;
        return result;
    }
    if (o.paths.empty()) return Fail("no PATH given; try lumoreco " + CommandName(o.command) + " --help");
    if (o.dryRun && !o.writeTags) return Fail("--dry-run goes with --write-tags");
    if (o.withFingerprint && !o.json) return Fail("--with-fingerprint goes with --json");
    result.ok = true;
    return result;
}

}  // namespace lumoreco::cli
