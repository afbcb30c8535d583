// The scripted stand-in for recoEngine.exe that the test programs find beside themselves, and the
// helpers a test uses to tell it what to do and to see what it was given.
//
// The engine reads its script from the environment (it inherits the test's), a list of
// directives separated by blanks, commas or semicolons, carried out in this order:
//
//   crash          die by SIGKILL (Windows: TerminateProcess) before touching anything
//   fds            log what each descriptor above standard error it was started with refers to
//   untouched      leave the exchange file as it is
//   delete         remove the exchange file
//   scribble       overwrite every byte of each record but its fingerprint with 0xEE
//   constant=W     every fingerprint word becomes W (hexadecimal with 0x, else decimal)
//                  (without it: the words of ScriptedFingerprintWord for the record's path)
//   count=N        then overwrite the record count with N
//   truncate=N     then cut the file to N bytes
//   exit=N         end with exit code N (default 0)
//
// An empty or missing script fills every record's fingerprint from its path. Each run appends
// its arguments to the run log named by kRunLogVariable, when that is set, and on Windows also the
// command line exactly as it came ("cmdline " and the text).
#ifndef LUMORECO_TESTS_SCRIPTED_ENGINE_H
#define LUMORECO_TESTS_SCRIPTED_ENGINE_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "testkit/Environment.h"

namespace lumoreco::testkit {

inline constexpr const char* kScriptVariable = "LUMORECO_ENGINE_SCRIPT";
inline constexpr const char* kRunLogVariable = "LUMORECO_ENGINE_RUN_LOG";

// The fingerprint word `index` (0 to 255) that the engine writes for a record whose szPath is
// path: an FNV-1a hash of the path, stepped by the index, so that every file and word differ.
inline uint32_t ScriptedFingerprintWord(const std::string& path, uint32_t index) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash + index * 0x9E3779B9u;
}

inline std::vector<uint32_t> ScriptedFingerprint(const std::string& path) {
    std::vector<uint32_t> words(256);
    for (uint32_t i = 0; i < 256; ++i) words[i] = ScriptedFingerprintWord(path, i);
    return words;
}

// Sets the script and the run log for the engine runs of one test, and clears both again.
class ScopedScript {
public:
    explicit ScopedScript(const std::string& script, const std::string& runLog = std::string()) {
        lumoreco::testkit::SetVariable(kScriptVariable, script);
        if (runLog.empty()) {
            lumoreco::testkit::UnsetVariable(kRunLogVariable);
        } else {
            lumoreco::testkit::SetVariable(kRunLogVariable, runLog);
        }
    }
    ~ScopedScript() {
        lumoreco::testkit::UnsetVariable(kScriptVariable);
        lumoreco::testkit::UnsetVariable(kRunLogVariable);
    }
    ScopedScript(const ScopedScript&) = delete;
    ScopedScript& operator=(const ScopedScript&) = delete;
};

// The run log: per run a line "run <argc>" and then one line per argument, argv[0] first.
inline std::vector<std::vector<std::string>> ReadRuns(const std::string& runLog) {
    std::vector<std::vector<std::string>> runs;
    std::ifstream in(runLog);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("run ", 0) != 0) continue;
        const int argc = std::atoi(line.c_str() + 4);
        std::vector<std::string> args;
        for (int i = 0; i < argc && std::getline(in, line); ++i) args.push_back(line);
        runs.push_back(args);
    }
    return runs;
}

// The targets that the runs with the directive fds found open, in the order they were logged.
inline std::vector<std::string> ReadDescriptorTargets(const std::string& runLog) {
    std::vector<std::string> targets;
    std::ifstream in(runLog);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("fd ", 0) == 0) targets.push_back(line.substr(3));
    }
    return targets;
}

}  // namespace lumoreco::testkit

#endif
