/*
 * Builds argument lists for ffmpeg and lumoreco-musicgen and hands them to RunChild, which waits
 * for the program to end and returns its exit code and error text. Tags and codec arguments go
 * between the input and the output path, because ffmpeg applies options to the next file named.
 * Nothing is kept between calls.
 */
#include "testkit/Audio.h"

namespace lumoreco::testkit {

namespace {

void AddTags(std::vector<std::string>& argv, const AudioTags& tags) {
    // No shell splits the arguments, so a value with spaces or quotes needs no escaping: {"title",
    // "A B"} becomes "-metadata" and "title=A B".
    for (const auto& [name, value] : tags) {
        argv.push_back("-metadata");
        argv.push_back(name + "=" + value);
    }
}

}  // namespace

bool HaveFfmpeg() { return RunQuietly({"ffmpeg", "-version"}) == 0; }

ChildResult MakeTone(const std::string& path, double frequency, double seconds, const AudioTags& tags,
                     const std::vector<std::string>& codec) {
    std::vector<std::string> argv = {"ffmpeg",
                                     "-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=" + std::to_string(frequency) +
                                         ":sample_rate=44100:duration=" + std::to_string(seconds)};
    AddTags(argv, tags);
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path);
    return RunChild(argv);
}

ChildResult Encode(const std::string& source, const std::string& path, const std::vector<std::string>& codec,
                   const AudioTags& tags) {
    // -y replaces an existing output file, and -nostdin keeps ffmpeg from waiting for input.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", source};
    argv.insert(argv.end(), codec.begin(), codec.end());
    AddTags(argv, tags);
    argv.push_back(path);
    return RunChild(argv);
}

ChildResult MakeMusic(const std::string& path, unsigned seed, int seconds) {
    // The slash in this path makes RunChild skip its PATH search.
    return RunChild({std::string(LUMORECO_BIN_DIR) + "/lumoreco-musicgen", "--seed", std::to_string(seed),
                     "--seconds", std::to_string(seconds), "--out", path});
}

}  // namespace lumoreco::testkit
