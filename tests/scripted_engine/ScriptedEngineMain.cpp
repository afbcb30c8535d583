// The scripted recoEngine.exe: fills, spoils or ignores the exchange file as its script says
// (see ScriptedEngine.h). It reads the file on its own terms, so a file the library got wrong
// shows up as a wrong fingerprint in the test rather than as a crash here.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "common/LittleEndian.h"
#include "common/WorkRecord.h"

using lumoreco::common::LoadLe32;
using lumoreco::common::StoreLe32;

namespace {

// What the directives of one script ask for; the defaults fill the fingerprints and end with 0.
// The directives constant, count and truncate have a flag besides their number because 0 is a
// valid number for each.
struct Script {
    bool crash = false;
    bool listDescriptors = false;
    bool untouched = false;
    bool remove = false;
    bool scribble = false;
    bool constant = false;
    uint32_t constantWord = 0;
    bool setCount = false;
    uint32_t count = 0;
    bool truncate = false;
    long truncateTo = 0;
    int exitCode = 0;
};

// Base 0 lets the prefix choose: "0x10" is 16, "16" is 16, and a leading zero means octal, so
// "010" is 8. Text without a number, as in "count=", gives 0.
uint32_t ParseNumber(const std::string& text) {
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// Only collects the directives; main carries them out in its own order, so their order in the
// script does not matter. When one that takes a number is repeated, the last number counts.
Script ParseScript(const char* text) {
    Script script;
    if (text == nullptr) return script;
    std::string all = text;
    for (char& c : all) {
        if (c == ',' || c == ';' || c == '\t') c = ' ';
    }
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find(' ', pos);
        if (end == std::string::npos) end = all.size();
        const std::string token = all.substr(pos, end - pos);
        pos = end + 1;
        // Neighbouring separators, as in "fds, exit=3", leave an empty token between them.
        if (token.empty()) continue;
        const size_t eq = token.find('=');
        // Without "=" the position is npos and the key is the whole token.
        const std::string key = token.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
        if (key == "crash") {
            script.crash = true;
        } else if (key == "fds") {
            script.listDescriptors = true;
        } else if (key == "untouched") {
            script.untouched = true;
        } else if (key == "delete") {
            script.remove = true;
        } else if (key == "scribble") {
            script.scribble = true;
        } else if (key == "constant") {
            script.constant = true;
            script.constantWord = ParseNumber(value);
        } else if (key == "count") {
            script.setCount = true;
            script.count = ParseNumber(value);
        } else if (key == "truncate") {
            script.truncate = true;
            script.truncateTo = static_cast<long>(ParseNumber(value));
        } else if (key == "exit") {
            script.exitCode = static_cast<int>(ParseNumber(value));
        } else if (key != "fill") {
            // An unknown directive ends the run before the exchange file is touched, so a misspelt
            // script cannot pass for a plain fill. The word "fill" is accepted and changes
            // nothing, as filling is the default.
            std::fprintf(stderr, "recoEngine.exe (scripted): unknown directive %s\n", token.c_str());
            std::exit(90);
        }
    }
    return script;
}

void LogRun(int argc, char** argv) {
    const char* logPath = std::getenv(lumoreco::testkit::kRunLogVariable);
    if (logPath == nullptr || logPath[0] == '\0') return;
    std::ofstream log(logPath, std::ios::app | std::ios::binary);
    // ReadRuns uses this count to take the next lines as arguments, so even an argument that
    // begins with "run " is read correctly.
    log << "run " << argc << '\n';
    for (int i = 0; i < argc; ++i) log << argv[i] << '\n';
#if defined(_WIN32)
    // The command line as the process was given it, before the C runtime split it into argv.
    log << "cmdline " << GetCommandLineA() << '\n';
#endif
}

// Appends to the run log what every descriptor above standard error that the engine was started
// with refers to, one line "fd <target>" each. (Windows: none are listed; the engine is started
// without handle inheritance.)
void LogDescriptors() {
#if !defined(_WIN32)
    const char* logPath = std::getenv(lumoreco::testkit::kRunLogVariable);
    if (logPath == nullptr || logPath[0] == '\0') return;
    // The targets are gathered before the log is opened, so the log's own descriptor is not among
    // them.
    std::vector<std::string> targets;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        // The descriptor of this listing is left out. The entries "." and ".." convert to 0 and
        // drop out with the standard streams.
        if (fd <= 2 || fd == dirfd(dir)) continue;
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        // readlink writes no terminating zero, so the target is built from the returned length.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) targets.emplace_back(target, static_cast<size_t>(n));
    }
    closedir(dir);
    std::ofstream log(logPath, std::ios::app | std::ios::binary);
    for (const std::string& target : targets) log << "fd " << target << '\n';
#endif
}

// No exit handlers run and no streams are flushed on this way out. The entry in the run log
// survives because LogRun has closed its stream by then.
void Crash() {
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), 137);
#else
    raise(SIGKILL);
#endif
}

// Fills the fingerprint of every whole record the file holds, up to its record count.
void FillFingerprints(std::vector<unsigned char>& file, const Script& script) {
    // The file is a 4-byte little-endian count followed by the records. This check also keeps the
    // subtraction below from wrapping around.
    if (file.size() < 4) return;
    const size_t held = (file.size() - 4) / sizeof(RECO_ITEM);
    size_t count = LoadLe32(file.data());
    // A count of 3 in a file with two and a half records fills two, so nothing is written behind
    // the end.
    if (count > held) count = held;
    for (size_t i = 0; i < count; ++i) {
        unsigned char* record = file.data() + 4 + i * sizeof(RECO_ITEM);
        // One byte longer than szPath, so a path that fills the whole field still ends with a
        // zero.
        char path[sizeof(RECO_ITEM::szPath) + 1] = {};
        // The path must be copied before scribble overwrites it, because the fingerprint words are
        // computed from it.
        std::memcpy(path, record + offsetof(RECO_ITEM, szPath), sizeof(RECO_ITEM::szPath));
        unsigned char* words = record + offsetof(RECO_ITEM, fingerprint);
        if (script.scribble) {
            // Two fills, before and behind the fingerprint, leave just the fingerprint intact.
            std::memset(record, 0xEE, offsetof(RECO_ITEM, fingerprint));
            std::memset(
                words + sizeof(RECO_ITEM::fingerprint), 0xEE,
                sizeof(RECO_ITEM) - offsetof(RECO_ITEM, fingerprint) - sizeof(RECO_ITEM::fingerprint));
        }
        for (uint32_t w = 0; w < 256; ++w) {
            const uint32_t word =
                script.constant ? script.constantWord : lumoreco::testkit::ScriptedFingerprintWord(path, w);
            StoreLe32(word, words + 4 * w);
        }
    }
}

}  // namespace

// The run is logged first, so that a crash, a bad script or a missing argument still leaves an
// entry. The codes 90 to 95 report the engine's own failures; a test that scripts exit=N should
// pick another number to tell them apart.
int main(int argc, char** argv) {
    LogRun(argc, argv);
    const Script script = ParseScript(std::getenv(lumoreco::testkit::kScriptVariable));
    if (script.crash) Crash();
    if (script.listDescriptors) LogDescriptors();
    if (argc < 2) return 91;
    const char* exchangePath = argv[1];
    // untouched and delete both end the run early, so scribble, constant, count and truncate have
    // no effect beside them; untouched wins over delete.
    if (script.untouched) return script.exitCode;
    if (script.remove) {
        std::remove(exchangePath);
        return script.exitCode;
    }

    std::vector<unsigned char> file;
    {
        std::ifstream in(exchangePath, std::ios::binary);
        if (!in) return 92;
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    FillFingerprints(file, script);
    // Only after the filling, which relies on the true count: with count=1000 and two records,
    // both are filled before the count goes wrong.
    if (script.setCount && file.size() >= 4) StoreLe32(script.count, file.data());
    {
        // The block closes the stream, so all bytes are in the file before it is cut below.
        std::ofstream out(exchangePath, std::ios::binary | std::ios::trunc);
        if (!out) return 93;
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        if (!out) return 94;
    }
    if (script.truncate) {
        std::error_code failed;
        // A length beyond the end makes the file longer, filled up with zero bytes.
        std::filesystem::resize_file(exchangePath, static_cast<uintmax_t>(script.truncateTo), failed);
        if (failed) return 95;
    }
    return script.exitCode;
}
