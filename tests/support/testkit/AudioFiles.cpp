/*
 * Makes test audio on request and keeps each path in made_ under its file name, so a repeated
 * request runs no program. Encoded takes its source from Music, so all formats of one song share
 * one WAV. A name is entered only after its maker succeeded; a failed one is tried again at the
 * next request.
 */
#include "testkit/AudioFiles.h"

#include <stdexcept>

#include "testkit/Audio.h"

namespace lumoreco::testkit {

namespace {

// The audio a test must have: a maker that fails ends the test with its reason.
void Must(const ChildResult& run, const std::string& what) {
    if (run.exitCode != 0) {
        throw std::runtime_error("cannot make " + what + " (" + std::to_string(run.exitCode) +
                                 "): " + run.err);
    }
}

}  // namespace

std::string AudioFiles::Music(uint32_t seed, int seconds) {
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + ".wav";
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string path = folder_.File(name);
    Must(MakeMusic(path, seed, seconds), path);
    return made_[name] = path;
}

std::string AudioFiles::Encoded(uint32_t seed, int seconds, const std::string& format) {
    static const std::map<std::string, std::vector<std::string>> kCodecs = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {"ogg", {"-c:a", "libvorbis", "-q:a", "3"}},
        {"wma", {"-c:a", "wmav2", "-b:a", "96k"}},       {"flac", {"-c:a", "flac"}},
        {"m4a", {"-c:a", "aac", "-b:a", "96k"}},         {"opus", {"-c:a", "libopus", "-b:a", "64k"}},
    };
    // The format is both the codec key and the extension from which ffmpeg picks the container.
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + "." + format;
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string source = Music(seed, seconds);
    const std::string path = folder_.File(name);
    // An unknown format makes at() throw std::out_of_range, after the WAV was made.
    Must(Encode(source, path, kCodecs.at(format)), path);
    return made_[name] = path;
}

// Writes anew at every call and shares made_ with the others: after Raw("s1_40.wav", ...),
// Music(1, 40) returns that file.
std::string AudioFiles::Raw(const std::string& name, const std::vector<unsigned char>& bytes) {
    return made_[name] = folder_.Write(name, bytes);
}

}  // namespace lumoreco::testkit
