#include "TagWriter.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tstring.h>

#include <cerrno>
#include <cstring>

namespace lumoreco::cli {
namespace {

TagLib::String Utf8(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

std::string FromTagLib(const TagLib::String& s) { return s.to8Bit(true); }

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

bool WriteTags(const std::string& path, const WantedTags& wanted, bool dryRun, const FileFacts* identified,
               std::vector<TagChange>& changes, std::string& error) {
    if (!PlanTagChanges(path, wanted, changes, error)) return false;
    if (dryRun || changes.empty()) return true;

    // The tags are written into the file itself, as tag editors do: it keeps its owner, mode and
    // hard links, a link leads the write into the file it names, and nobody else's file handle
    // is left on a replaced copy.
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull() || file.tag() == nullptr || file.file()->readOnly()) {
        error = "TagLib cannot open the file for writing";
        return false;
    }
    // A file that changed since it was identified may no longer hold the song that was
    // recognised, and someone is writing it: it is left alone. The check comes after the open,
    // right before the write, to keep the window small.
    if (identified != nullptr) {
        FileFacts now;
        if (!ReadFileFacts(path, now)) {
            error = std::string("cannot examine the file: ") + std::strerror(errno);
            return false;
        }
        if (now.size != identified->size || now.mtimeNs != identified->mtimeNs) {
            error = "the file changed since it was identified";
            return false;
        }
    }
    ApplyChanges(file.tag(), changes);
    if (!file.save()) {
        error = "TagLib could not save the tags";
        return false;
    }
    return true;
}

}  // namespace lumoreco::cli
