// Files and programs for the companion tests: a private temporary folder that removes itself,
// whole-file reads and writes, and a quiet run of a helper program such as ffmpeg.
#ifndef LUMORECO_TESTS_COMPANIONS_TEST_FILES_H
#define LUMORECO_TESTS_COMPANIONS_TEST_FILES_H

#include <string>
#include <vector>

namespace companiontest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Runs argv[0], looked up in PATH, without a shell; its output goes to /dev/null. The exit code,
// or -1 when the program could not be started or did not end normally.
int RunQuietly(const std::vector<std::string>& argv);

}  // namespace companiontest

#endif
