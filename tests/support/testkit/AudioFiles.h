// A test's own set of audio files: music-like signals from lumoreco-musicgen, re-encoded with
// ffmpeg, in a private folder that disappears with the test.
#ifndef LUMORECO_TESTKIT_AUDIO_FILES_H
#define LUMORECO_TESTKIT_AUDIO_FILES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/TempFolder.h"

namespace lumoreco::testkit {

// Makes the audio files a test asks for, once each, in its own folder. Names say what they
// hold: "s1_40.wav" is seed 1, 40 seconds, WAV; "s1_40.mp3" is that file in MP3.
class AudioFiles {
public:
    // Seed and length as WAV.
    std::string Music(uint32_t seed, int seconds);
    // The WAV of Music(seed, seconds) in another format: "mp3", "ogg", "wma", "flac", "m4a",
    // "opus".
    std::string Encoded(uint32_t seed, int seconds, const std::string& format);
    // A file with the given content.
    std::string Raw(const std::string& name, const std::vector<unsigned char>& bytes);
    const TempFolder& Folder() const { return folder_; }

private:
    TempFolder folder_;
    std::map<std::string, std::string> made_;
};

}  // namespace lumoreco::testkit

#endif
