// The file name extensions of the audio formats that the tag and fingerprint code read. A folder
// is walked for these on every side: the command-line tool, the server's ingest, the benchmarks.
#ifndef LUMORECO_TOOLKIT_AUDIO_EXTENSIONS_H
#define LUMORECO_TOOLKIT_AUDIO_EXTENSIONS_H

#include <string>
#include <string_view>

namespace lumoreco::toolkit {

// Lower case, without the dot.
inline constexpr std::string_view kAudioExtensions[] = {"mp3",  "flac", "ogg", "oga", "opus", "m4a",
                                                        "mp4",  "aac",  "wma", "asf", "wav",  "aif",
                                                        "aiff", "ape",  "wv",  "mpc", "mka"};

// True when the last component of path ends in one of kAudioExtensions, in any case.
bool HasAudioExtension(std::string_view path);

}  // namespace lumoreco::toolkit

#endif
