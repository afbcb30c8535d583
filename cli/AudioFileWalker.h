// Turns the PATHs of the command line into the sorted list of audio files to recognise.
#ifndef LUMORECO_CLI_AUDIOFILEWALKER_H
#define LUMORECO_CLI_AUDIOFILEWALKER_H

#include <functional>
#include <string>
#include <vector>

namespace lumoreco::cli {

struct WalkResult {
    std::vector<std::string> files;              // sorted by bytes, each once
    std::vector<std::string> missingPaths;       // PATHs given that do not exist
    std::vector<std::string> unreadableFolders;  // "FOLDER: reason" for each folder that could not be read
    std::vector<std::string> skipped;            // "PATH: reason" for each named file left out
};

// Lists the entry names of one folder (without "." and ".."); false with a reason when the folder
// cannot be read. Tests replace it to make a folder fail whatever the user's rights are.
using DirectoryLister =
    std::function<bool(const std::string& dir, std::vector<std::string>& names, std::string& error)>;

bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error);

// True for the extensions of the audio formats the tag and fingerprint code read, in any case.
bool HasAudioExtension(const std::string& path);

// Walks files and folders. Links are followed; a folder reached a second time (a link loop, or two
// links to one folder) is walked once. A file named on the command line that has no audio
// extension is skipped with a warning.
WalkResult WalkAudioFiles(const std::vector<std::string>& paths,
                          const DirectoryLister& lister = ListDirectory);

}  // namespace lumoreco::cli

#endif
