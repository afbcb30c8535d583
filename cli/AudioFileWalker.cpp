/*
 * Turns the given paths into one sorted list of audio files, with separate lists for what was
 * missing, unreadable or skipped. WalkAudioFiles sorts out the named paths and hands each folder
 * to a recursive Walk. One Walk serves all the paths, so its visited set also stops a folder that
 * is named twice.
 */
#include "AudioFileWalker.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace lumoreco::cli {
namespace {

// The same list as the server's ingest walk, so a folder is seen alike on both sides.
constexpr const char* kAudioExtensions[] = {"mp3", "flac", "ogg", "oga", "opus", "m4a", "mp4",
                                            "aac", "wma",  "asf", "wav", "aif", "aiff", "ape",
                                            "wv",  "mpc",  "mka"};

using FolderId = std::pair<dev_t, ino_t>;

struct Walk {
    const DirectoryLister& lister;
    WalkResult result;
    std::set<FolderId> visitedFolders;

    void Folder(const std::string& dir, const struct stat& st) {
        // Device and inode identify the folder whatever path led to it. It is marked before its
        // entries are read, so a link back to it from below ends here and not in endless
        // recursion.
        if (!visitedFolders.insert({st.st_dev, st.st_ino}).second) return;
        std::vector<std::string> names;
        std::string error;
        if (!lister(dir, names, error)) {
            result.unreadableFolders.push_back(dir + ": " + error);
            return;
        }
        std::string prefix = dir;
        // The root gets no second slash: "/" and "a" make "/a", while "music" makes "music/a".
        if (prefix.empty() || prefix.back() != '/') prefix += '/';
        for (const std::string& name : names) {
            std::string child = prefix + name;
            struct stat cs;
            // stat follows links; a dangling link is not a file anyone can recognise.
            if (::stat(child.c_str(), &cs) != 0) continue;
            // Other entries are dropped without a word, unlike files named by the user, which end
            // up in skipped.
            if (S_ISDIR(cs.st_mode))
                Folder(child, cs);
            else if (S_ISREG(cs.st_mode) && HasAudioExtension(child))
                result.files.push_back(child);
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
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return true;
}

// The dot must come after the last slash, so "live.mp3/notes" has no extension.
bool HasAudioExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot + 1);
    // Lowers only A to Z, whatever the locale: "FLAC" becomes "flac".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    for (const char* known : kAudioExtensions) {
        if (ext == known) return true;
    }
    return false;
}

WalkResult WalkAudioFiles(const std::vector<std::string>& paths, const DirectoryLister& lister) {
    Walk walk{lister, {}, {}};
    for (const std::string& path : paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            walk.result.missingPaths.push_back(path);
        } else if (S_ISDIR(st.st_mode)) {
            // Without this, "music/" and "music" would give the same files differently spelled
            // paths. The root keeps its slash.
            std::string dir = path;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            walk.Folder(dir, st);
        } else if (!S_ISREG(st.st_mode)) {
            walk.result.skipped.push_back(path + ": not a regular file");
        } else if (!HasAudioExtension(path)) {
            walk.result.skipped.push_back(path + ": not an audio file by its extension");
        } else {
            walk.result.files.push_back(path);
        }
    }
    std::vector<std::string>& files = walk.result.files;
    std::sort(files.begin(), files.end());
    // unique drops only neighbours, hence the sort first. Repeats arise when a file is named
    // beside its folder.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    // A member is not moved on return by itself; without std::move the lists would be copied.
    return std::move(walk.result);
}

}  // namespace lumoreco::cli
