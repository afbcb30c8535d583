// What the tests of the command-line tool need besides the shared test kit: ffmpeg's view of an
// audio file.
#ifndef LUMORECO_TESTS_CLI_CLITESTSUPPORT_H
#define LUMORECO_TESTS_CLI_CLITESTSUPPORT_H

#include <string>

namespace lumoreco::testkit {

// The MD5 of the audio packets of a file as ffmpeg copies them, unchanged by tag edits.
std::string AudioPacketsMd5(const std::string& path);

}  // namespace lumoreco::testkit

#endif
