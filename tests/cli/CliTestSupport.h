// What the tests of the command-line tool need besides the shared test kit: ffmpeg's view of
// an audio file, and output cut into lines.
#ifndef LUMORECO_TESTS_CLI_CLITESTSUPPORT_H
#define LUMORECO_TESTS_CLI_CLITESTSUPPORT_H

#include <string>
#include <vector>

namespace lumoreco::cli::test {

// True when ffmpeg can be run.
bool HaveFfmpeg();

// The MD5 of the audio packets of a file as ffmpeg copies them, unchanged by tag edits.
std::string AudioPacketsMd5(const std::string& path);

std::vector<std::string> SplitLines(const std::string& text);

}  // namespace lumoreco::cli::test

#endif
