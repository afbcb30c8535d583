#include "CliTestSupport.h"

#include <sstream>

#include "testkit/ChildProcess.h"

namespace lumoreco::cli::test {

bool HaveFfmpeg() { return testkit::RunChild({"ffmpeg", "-version"}).exitCode == 0; }

std::string AudioPacketsMd5(const std::string& path) {
    const testkit::ChildResult r = testkit::RunChild(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
    return r.exitCode == 0 ? r.out : std::string();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace lumoreco::cli::test
