// A temporary folder of this run's own, for the short links the library is handed in place of
// paths that are too long for it (LongPathLinks).
//
// The folder is "lumoreco-run-XXXXXX" under TMPDIR (else /tmp) and holds a lock file that the run
// keeps locked for its whole life. A run that was killed cannot remove its folder; the next run
// finds such folders of ours by their name, sees that no live run holds their lock, and removes
// them.
#ifndef LUMORECO_CLI_RUNFOLDER_H
#define LUMORECO_CLI_RUNFOLDER_H

#include <string>

namespace lumoreco::cli {

class RunFolder {
public:
    // Removes stale folders of earlier runs, then makes this run's folder. When the folder cannot
    // be made, path() is empty.
    RunFolder();
    // Removes the folder and everything in it.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    const std::string& path() const { return path_; }

    // The folders under base that killed runs left behind, removed; how many went.
    static int RemoveStale(const std::string& base);

private:
    std::string path_;
    int lockFd_ = -1;
};

}  // namespace lumoreco::cli

#endif
