/*
 * Settles the engine's options in one EngineOptions: the environment fills it first, then the
 * arguments overwrite it. Both sources put worker counts through the same parser and bounds.
 * Parsing stops at the first bad value with the reason in *error. If neither source names a count,
 * workers stays 0 until EffectiveWorkers turns it into a real number.
 */
#include "EngineOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace lumoreco::engine {

namespace {

// More threads than this only cost memory (each holds a decoder).
constexpr unsigned long kMaxWorkers = 1024;

bool ParseWorkers(const char* text, unsigned* workers) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // strtoul reports overflow through errno, hence the reset before the call. The *end test
    // refuses trailing text such as "8x".
    if (errno != 0 || *end != '\0' || text[0] == '-' || value == 0 || value > kMaxWorkers) return false;
    *workers = static_cast<unsigned>(value);
    return true;
}

// Anything but unset, empty or exactly "0" counts as true, even "no".
bool IsTrue(const char* text) { return text != nullptr && *text != '\0' && std::strcmp(text, "0") != 0; }

}  // namespace

bool ParseEngineOptions(int argc, char** argv, EngineOptions* options, std::string* error) {
    *options = EngineOptions{};
    // A bad value here fails the run even if --jobs would override it.
    if (const char* jobs = std::getenv("LUMORECO_ENGINE_JOBS"); jobs != nullptr && *jobs != '\0') {
        if (!ParseWorkers(jobs, &options->workers)) {
            *error = "LUMORECO_ENGINE_JOBS must be a number from 1 to 1024";
            return false;
        }
    }
    options->verbose = IsTrue(std::getenv("LUMORECO_ENGINE_VERBOSE"));

    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--jobs" || arg == "-j")) {
            if (i + 1 >= argc || !ParseWorkers(argv[++i], &options->workers)) {
                *error = "--jobs needs a number from 1 to 1024";
                return false;
            }
        } else if (!optionsEnded && (arg == "--verbose" || arg == "-v")) {
            options->verbose = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            // A lone "-" does not get here: it is taken as a path.
            return false;
        } else if (options->exchangePath.empty()) {
            options->exchangePath = arg;
        } else {
            *error = "more than one exchange file given";
            return false;
        }
    }
    if (options->exchangePath.empty()) {
        *error = "usage: recoEngine.exe [--jobs N] [--verbose] EXCHANGE_FILE";
        return false;
    }
    return true;
}

// With 8 requested, 3 records give 3 workers; 0 records give 0, raised to 1.
unsigned EffectiveWorkers(unsigned requested, unsigned records) {
    unsigned workers = requested != 0 ? requested : std::thread::hardware_concurrency();
    if (workers == 0) workers = 1;
    if (workers > records) workers = records;
    return workers == 0 ? 1 : workers;
}

}  // namespace lumoreco::engine
