// Turns the paths a user names (files and folders) into the audio files below them. Both tools
// walk with this one function, so a folder is seen alike by the command-line tool and the server.
#ifndef LUMORECO_TOOLKIT_FOLDER_WALK_H
#define LUMORECO_TOOLKIT_FOLDER_WALK_H

#include <functional>
#include <string>
#include <vector>

namespace lumoreco::toolkit {

struct WalkResult {
    std::vector<std::string> files;              // in the order of the paths; each folder's files sorted by
                                                 // bytes; each file once
    std::vector<std::string> missingPaths;       // paths given that do not exist
    std::vector<std::string> unreadableFolders;  // "FOLDER: reason" for each folder that could not be read
    std::vector<std::string> unreadableFiles;    // "PATH: reason" for each entry that could not be examined
                                                 // (a path longer than the system allows, a link loop)
    std::vector<std::string> skipped;            // "PATH: reason" for each named path left out
};

// What happens to a file named directly (not found in a folder) whose extension is not an audio
// format's.
enum class NamedFiles {
    AudioOnly,  // skipped with a reason
    Any,        // taken: the user said which file
};

// Lists the entry names of one folder (without "." and ".."); false with a reason when the folder
// cannot be read. Tests replace it to make a folder fail whatever the user's rights are.
using DirectoryLister =
    std::function<bool(const std::string& dir, std::vector<std::string>& names, std::string& error)>;

bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error);

// Walks files and folders. Links are followed, to files and to folders alike; a dangling link is
// passed over, and any other entry that cannot be examined is reported. A folder reached a second time (a
// link loop, or two links to one folder) is walked once. A folder that cannot be read is reported and the
// rest walked. Only regular files with an audio extension are taken from folders.
WalkResult WalkAudioFiles(const std::vector<std::string>& paths, NamedFiles named,
                          const DirectoryLister& lister = ListDirectory);

}  // namespace lumoreco::toolkit

#endif
