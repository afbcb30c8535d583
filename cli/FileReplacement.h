// Rewrites a file so that an interruption at any instant (a kill, a crash, a full disk) leaves
// either the old file or the new one, whole: the new bytes go into a copy beside the file, which
// is renamed over it only once complete and synced.
#ifndef LUMORECO_CLI_FILEREPLACEMENT_H
#define LUMORECO_CLI_FILEREPLACEMENT_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace lumoreco::cli {

class FileReplacement {
public:
    // Examines `path` (a symbolic link leads to the file it names, which is replaced; the link
    // stays) and copies it to a new file beside it, created exclusively (no link followed) and
    // readable by its owner only until it is renamed. False with a reason, and nothing left
    // behind, when the file cannot be replaced safely: it has several hard links (a copy renamed
    // over one would part it from the others), belongs to someone this process cannot give a
    // file to, or cannot be read or copied.
    bool Begin(const std::string& path, std::string& error);

    // The copy to change; it has no audio extension, so a run that walks the folder later never
    // takes a leftover for a song.
    const std::string& CopyPath() const { return copy_; }
    // The file being replaced (the link's target for a link).
    const std::string& TargetPath() const { return target_; }
    int64_t OriginalSize() const { return static_cast<int64_t>(original_.st_size); }
    int64_t OriginalMtimeNs() const;

    // Gives the copy the original's owner, group, mode and access time, syncs it, and renames it
    // over the original, unless the original changed since Begin. False with a reason; the
    // original is then as it was.
    bool Commit(std::string& error);

    // A replacement never committed removes its copy.
    ~FileReplacement();
    FileReplacement() = default;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

private:
    void Discard();
    std::string target_;
    std::string copy_;
    struct stat original_ {};
    bool committed_ = false;
};

}  // namespace lumoreco::cli

#endif
