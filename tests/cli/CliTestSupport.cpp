/*
 * Hashes a file's audio packets by running ffmpeg as a child process.
 */
#include "CliTestSupport.h"

#include "testkit/ChildProcess.h"

namespace lumoreco::testkit {

std::string AudioPacketsMd5(const std::string& path) {
    const ChildResult r =
        RunChild({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    // A failed ffmpeg run gives an empty string.
    return r.exitCode == 0 ? r.out : std::string();
}

}  // namespace lumoreco::testkit
