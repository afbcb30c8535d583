// A temporary folder of this process's own for the library's engine exchange files.
//
// The library names its exchange files fp0, fp1, ... in the user's temporary folder, counting
// from 0 in every process, so two lumoreco runs at the same time would write over each other's
// files. Pointing TMPDIR at a fresh folder for the life of the process keeps runs apart; the
// folder and the files in it go when the process is done with them.
#ifndef LUMORECO_CLI_EXCHANGEFOLDER_H
#define LUMORECO_CLI_EXCHANGEFOLDER_H

#include <string>

namespace lumoreco::cli {

class ExchangeFolder {
public:
    // Creates the folder under the current TMPDIR (else /tmp) and sets TMPDIR to it. When the
    // folder cannot be made, TMPDIR is left as it was.
    ExchangeFolder();
    // Removes the folder and restores TMPDIR.
    ~ExchangeFolder();
    ExchangeFolder(const ExchangeFolder&) = delete;
    ExchangeFolder& operator=(const ExchangeFolder&) = delete;

    const std::string& path() const { return path_; }  // empty when it could not be made

private:
    std::string path_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

}  // namespace lumoreco::cli

#endif
