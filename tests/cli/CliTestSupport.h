// Scratch folders and child processes for the tests of the command-line tool.
#ifndef LUMORECO_TESTS_CLI_CLITESTSUPPORT_H
#define LUMORECO_TESTS_CLI_CLITESTSUPPORT_H

#include <string>
#include <vector>

namespace lumoreco::cli::test {

// A fresh folder under the temporary folder, removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs argv[0] with its arguments (no shell), stdin from /dev/null, extra environment entries
// ("NAME=value", or "NAME" alone to unset it) over the current environment.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

bool WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

// True when ffmpeg can be run.
bool HaveFfmpeg();

// The MD5 of the audio packets of a file as ffmpeg copies them, unchanged by tag edits.
std::string AudioPacketsMd5(const std::string& path);

std::vector<std::string> SplitLines(const std::string& text);

}  // namespace lumoreco::cli::test

#endif
