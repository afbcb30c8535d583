/*
 * Sorts each given path by what stat reports: missing, unexaminable, folder, other non-regular
 * entry or regular file. A folder is descended recursively, its audio files gathered in a list
 * that is sorted once the descent ends and then passed to Take, as a directly named file is. One
 * Walk serves the whole call, so folders visited and files taken under one path are remembered for
 * the next.
 */
#include "toolkit/FolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "toolkit/AudioExtensions.h"

namespace lumoreco::toolkit {
namespace {

std::string StatError(int error) {
    return error == ENAMETOOLONG ? "the path is longer than the system allows" : std::strerror(error);
}

using FolderId = std::pair<dev_t, ino_t>;

struct Walk {
    const DirectoryLister& lister;
    WalkResult result;
    std::set<FolderId> visitedFolders;
    std::set<std::string> taken;

    void Take(std::string path) {
        // The set keeps its own copy, so path can still be moved into the result.
        if (taken.insert(path).second) result.files.push_back(std::move(path));
    }

    // Appends the audio files below dir to found, in no particular order.
    void Folder(const std::string& dir, const struct stat& st, std::vector<std::string>& found) {
        // Device and inode identify a folder whatever path led to it. It is marked before its
        // entries are read, so a link back to a parent ends the recursion here.
        if (!visitedFolders.insert({st.st_dev, st.st_ino}).second) return;
        std::vector<std::string> names;
        std::string error;
        if (!lister(dir, names, error)) {
            result.unreadableFolders.push_back(dir + ": " + error);
            return;
        }
        std::string prefix = dir;
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        for (const std::string& name : names) {
            std::string child = prefix + name;
            struct stat cs;
            // stat follows links; a dangling link is not a file anyone can recognise. Anything
            // else that cannot be examined is reported, so no file is left out without a word.
            if (::stat(child.c_str(), &cs) != 0) {
                if (errno != ENOENT) result.unreadableFiles.push_back(child + ": " + StatError(errno));
                continue;
            }
            if (S_ISDIR(cs.st_mode))
                Folder(child, cs, found);
            else if (S_ISREG(cs.st_mode) && HasAudioExtension(child))
                found.push_back(std::move(child));
        }
    }
};

}  // namespace

bool ListDirectory(const std::string& dir, std::vector<std::string>& names, std::string& error) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    // readdir returns null both at the end and on failure; only errno tells them apart, so it must
    // be zero before each call.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        errno = 0;
    }
    // Saved first because closedir may change errno.
    const int readError = errno;
    ::closedir(d);
    // names may already hold some entries here; Folder drops them when the lister returns false.
    if (readError != 0) {
        error = std::strerror(readError);
        return false;
    }
    return true;
}

WalkResult WalkAudioFiles(const std::vector<std::string>& paths, NamedFiles named,
                          const DirectoryLister& lister) {
    Walk walk{lister, {}, {}, {}};
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                walk.result.missingPaths.push_back(path);
            } else {
                walk.result.unreadableFiles.push_back(path + ": " + StatError(errno));
            }
        } else if (S_ISDIR(st.st_mode)) {
            // "music//" becomes "music", while "/" stays, so both spellings give the same file
            // paths and Take sees the duplicates.
            std::string dir = path;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            std::vector<std::string> found;
            walk.Folder(dir, st, found);
            std::sort(found.begin(), found.end());
            for (std::string& file : found) walk.Take(std::move(file));
        } else if (!S_ISREG(st.st_mode)) {
            walk.result.skipped.push_back(path + ": not a regular file");
        } else if (named == NamedFiles::AudioOnly && !HasAudioExtension(path)) {
            walk.result.skipped.push_back(path + ": not an audio file by its extension");
        } else {
            walk.Take(path);
        }
    }
    // A member is not moved implicitly on return; without std::move the lists would be copied.
    return std::move(walk.result);
}

}  // namespace lumoreco::toolkit
