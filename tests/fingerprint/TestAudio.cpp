/*
 * Makes test audio by running outside programs: a generator writes the WAV for a seed and a
 * length, and ffmpeg turns that WAV into other formats. Encoded gets its source from Music, so one
 * WAV serves several formats. Finished paths are kept in made_ under their file names, and both
 * methods look there before they run anything. A program that fails throws, so no entry is made
 * for its file.
 */
#include "TestAudio.h"

#include <stdexcept>

#include "testkit/ChildProcess.h"

namespace lumoreco::testing {

namespace {

// Runs a program that must succeed for the test to have its audio.
void MustRun(const std::vector<std::string>& argv) {
    const testkit::ChildResult run = testkit::RunChild(argv);
    if (run.exitCode != 0) {
        std::string command;
        for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(run.exitCode) + "): " + command +
                                 "\n" + run.err);
    }
}

}  // namespace

std::string AudioFiles::Music(uint32_t seed, int seconds) {
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + ".wav";
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string path = folder_.File(name);
    MustRun({std::string(LUMORECO_BIN_DIR) + "/lumoreco-musicgen", "--seed", std::to_string(seed),
             "--seconds", std::to_string(seconds), "--out", path});
    return made_[name] = path;
}

std::string AudioFiles::Encoded(uint32_t seed, int seconds, const std::string& format) {
    static const std::map<std::string, std::vector<std::string>> kCodecs = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {"ogg", {"-c:a", "libvorbis", "-q:a", "3"}},
        {"wma", {"-c:a", "wmav2", "-b:a", "96k"}},       {"flac", {"-c:a", "flac"}},
        {"m4a", {"-c:a", "aac", "-b:a", "96k"}},         {"opus", {"-c:a", "libopus", "-b:a", "64k"}},
    };
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + "." + format;
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string source = Music(seed, seconds);
    const std::string path = folder_.File(name);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
    // An unknown format throws std::out_of_range here, after the WAV has been made but before
    // ffmpeg runs.
    const std::vector<std::string>& codec = kCodecs.at(format);
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    MustRun(argv);
    return made_[name] = path;
}

// Writes without looking in made_ first and replaces an entry of the same name. A name such as
// "s1_40.mp3" would therefore be what Encoded(1, 40, "mp3") returns from then on.
std::string AudioFiles::Raw(const std::string& name, const std::vector<unsigned char>& bytes) {
    return made_[name] = folder_.Write(name, bytes);
}

}  // namespace lumoreco::testing
