// The files that "add" takes from its arguments.
#ifndef LUMORECO_SERVER_INGEST_AUDIO_FILE_WALK_H
#define LUMORECO_SERVER_INGEST_AUDIO_FILE_WALK_H

#include <string>
#include <vector>

namespace lumoreco::server {

struct FileWalk {
    std::vector<std::string> files;    // in argument order; a folder's files sorted by path
    std::vector<std::string> missing;  // arguments that name nothing
};

// A file named by an argument is taken whatever its name. A folder is walked recursively for
// files whose extension is that of an audio format; other files in it are passed over.
FileWalk CollectAudioFiles(const std::vector<std::string>& arguments);

bool HasAudioExtension(const std::string& path);

}  // namespace lumoreco::server

#endif
