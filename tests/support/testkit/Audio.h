// Test audio made on the spot with ffmpeg and lumoreco-musicgen. Every maker runs its program
// directly (no shell), quietly, and says whether it worked.
#ifndef LUMORECO_TESTKIT_AUDIO_H
#define LUMORECO_TESTKIT_AUDIO_H

#include <string>
#include <utility>
#include <vector>

#include "testkit/ChildProcess.h"

namespace lumoreco::testkit {

// Tag name and value, as ffmpeg's -metadata takes them.
using AudioTags = std::vector<std::pair<std::string, std::string>>;

// True when ffmpeg can be run.
bool HaveFfmpeg();

// A sine tone of the given frequency and length into path, encoded by codec (ffmpeg arguments
// such as {"-c:a", "libmp3lame", "-b:a", "128k"}; empty: ffmpeg's choice for the extension).
ChildResult MakeTone(const std::string& path, double frequency, double seconds, const AudioTags& tags = {},
                     const std::vector<std::string>& codec = {});

// source re-encoded into path by codec, with tags.
ChildResult Encode(const std::string& source, const std::string& path, const std::vector<std::string>& codec,
                   const AudioTags& tags = {});

// A music-like WAV from lumoreco-musicgen: the same seed and length give the same song.
ChildResult MakeMusic(const std::string& path, unsigned seed, int seconds);

}  // namespace lumoreco::testkit

#endif
