// The engine's command line and environment.
#ifndef LUMORECO_ENGINE_OPTIONS_H
#define LUMORECO_ENGINE_OPTIONS_H

#include <string>

namespace lumoreco::engine {

struct EngineOptions {
    std::string exchangePath;
    unsigned workers = 0;  // 0: one per core
    bool verbose = false;
};

// recoEngine.exe [--jobs N] [--verbose] [--] EXCHANGE_FILE. The library starts the engine with
// the file alone, so the environment can set the same: LUMORECO_ENGINE_JOBS=N and
// LUMORECO_ENGINE_VERBOSE=1; the command line wins. false, with a one-line reason, on anything
// else.
bool ParseEngineOptions(int argc, char** argv, EngineOptions* options, std::string* error);

// The worker count to use for count records: the one asked for, else one per core, never more
// than there are records and never less than one.
unsigned EffectiveWorkers(unsigned requested, unsigned records);

}  // namespace lumoreco::engine

#endif
