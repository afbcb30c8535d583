#include "TagWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tstring.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lumoreco::cli {
namespace {

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

std::string FromTagLib(const TagLib::String& s) { return s.to8Bit(true); }

// A name beside the file that keeps its extension, which is how TagLib chooses the format.
std::string TemporarySibling(const std::string& path) {
    std::filesystem::path p(path);
    std::string name = ".lumoreco-" + std::to_string(::getpid()) + "-" + p.filename().string();
    return (p.parent_path() / name).string();
}

bool SyncFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void ApplyChanges(TagLib::Tag* tag, const std::vector<TagChange>& changes) {
    for (const TagChange& c : changes) {
        if (c.field == "title")
            tag->setTitle(Utf8(c.to));
        else if (c.field == "artist")
            tag->setArtist(Utf8(c.to));
        else if (c.field == "album")
            tag->setAlbum(Utf8(c.to));
    }
}

}  // namespace

bool PlanTagChanges(const std::string& path, const WantedTags& wanted, std::vector<TagChange>& changes,
                    std::string& error) {
    changes.clear();
    // With audio properties: TagLib would put a tag on any file with the right extension, and a
    // file whose audio it cannot find is not one to write into.
    TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Fast);
    if (file.isNull() || file.tag() == nullptr) {
        error = "TagLib cannot read the tags of this file";
        return false;
    }
    const TagLib::AudioProperties* audio = file.audioProperties();
    if (audio == nullptr || (audio->lengthInMilliseconds() <= 0 && audio->bitrate() <= 0)) {
        error = "TagLib finds no audio in this file";
        return false;
    }
    const TagLib::Tag* tag = file.tag();
    const struct {
        const char* field;
        std::string now;
        const std::string& want;
    } fields[] = {{"title", FromTagLib(tag->title()), wanted.title},
                  {"artist", FromTagLib(tag->artist()), wanted.artist},
                  {"album", FromTagLib(tag->album()), wanted.album}};
    for (const auto& f : fields) {
        if (!f.want.empty() && f.want != f.now) changes.push_back({f.field, f.now, f.want});
    }
    return true;
}

bool WriteTags(const std::string& path, const WantedTags& wanted, bool dryRun,
               std::vector<TagChange>& changes, std::string& error) {
    if (!PlanTagChanges(path, wanted, changes, error)) return false;
    if (dryRun || changes.empty()) return true;

    // The rename below replaces a name, not a file: through a link it would put a copy where the
    // link was and leave the real file untagged. So the copy goes beside the file the link names.
    std::error_code ec;
    const std::string target = std::filesystem::canonical(path, ec).string();
    if (ec) {
        error = "cannot resolve the file's name: " + ec.message();
        return false;
    }
    struct stat original;
    if (::stat(target.c_str(), &original) != 0) {
        error = std::string("cannot examine the file: ") + std::strerror(errno);
        return false;
    }
    const std::string temp = TemporarySibling(target);
    std::filesystem::copy_file(target, temp, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot make a copy beside the file: " + ec.message();
        std::filesystem::remove(temp, ec);
        return false;
    }
    bool saved = false;
    {
        TagLib::FileRef copy(temp.c_str(), false);
        if (!copy.isNull() && copy.tag() != nullptr) {
            ApplyChanges(copy.tag(), changes);
            saved = copy.save();
        }
    }
    if (!saved) {
        error = "TagLib could not save the tags";
        std::filesystem::remove(temp, ec);
        return false;
    }
    // The copy carries the file's permissions, and reaches the disk before it takes the file's name.
    if (::chmod(temp.c_str(), original.st_mode & 07777) != 0 || !SyncFile(temp)) {
        error = std::string("cannot finish the copy: ") + std::strerror(errno);
        std::filesystem::remove(temp, ec);
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        error = std::string("cannot replace the file: ") + std::strerror(errno);
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace lumoreco::cli
