// Short names for long paths.
//
// The library keeps at most 259 characters of a path and cuts the rest, so a file deep in a
// music folder would be looked for under a name that does not exist. For such a file the tool
// hands the library a link with a short name in a folder of its own, and shows the real path.
#ifndef LUMORECO_CLI_LONGPATHLINKS_H
#define LUMORECO_CLI_LONGPATHLINKS_H

#include <string>
#include <utility>

namespace lumoreco::cli {

class LongPathLinks {
public:
    // The longest path the library takes whole.
    static constexpr size_t kMaxLibraryPath = 259;

    // Links are made in `folder`, which must exist; with an empty folder no link is made.
    explicit LongPathLinks(std::string folder) : folder_(std::move(folder)) {}

    // `path` itself when it is short enough, else a link to it whose name keeps the extension
    // (the tag reader goes by it). `path` when no link can be made.
    std::string ForLibrary(const std::string& path);

private:
    std::string folder_;
    unsigned long next_ = 0;
};

}  // namespace lumoreco::cli

#endif
