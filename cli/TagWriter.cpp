#include "TagWriter.h"

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tfilestream.h>
#include <taglib/tstring.h>

#include <typeinfo>

#include "FileReplacement.h"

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

std::string FileTypeOf(const TagLib::FileRef& file) {
    return file.isNull() ? std::string() : typeid(*file.file()).name();
}

std::string FileTypeOf(const std::string& path) { return FileTypeOf(TagLib::FileRef(path.c_str(), false)); }

// The copy reads back as a file of the original's type, with audio and with every change in it.
bool CopyHoldsTheChanges(const std::string& copy, const std::string& type,
                         const std::vector<TagChange>& changes) {
    TagLib::FileStream stream(copy.c_str(), true);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Fast);
    if (file.isNull() || file.tag() == nullptr || FileTypeOf(file) != type) return false;
    const TagLib::AudioProperties* audio = file.audioProperties();
    if (audio == nullptr || (audio->lengthInMilliseconds() <= 0 && audio->bitrate() <= 0)) return false;
    for (const TagChange& c : changes) {
        const TagLib::String now = c.field == "title"    ? file.tag()->title()
                                   : c.field == "artist" ? file.tag()->artist()
                                                         : file.tag()->album();
        if (FromTagLib(now) != c.to) return false;
    }
    return true;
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

    // The tags go into a copy that replaces the file once it is complete and checked: a kill at
    // any moment leaves the old file or the new one, never a file cut in the middle of the move
    // of its audio behind a grown tag.
    FileReplacement replacement;
    if (!replacement.Begin(path, error)) return false;
    // A file that changed since it was identified may no longer hold the song that was
    // recognised, and someone is writing it: it is left alone.
    if (identified != nullptr && (replacement.OriginalSize() != identified->size ||
                                  replacement.OriginalMtimeNs() != identified->mtimeNs)) {
        error = "the file changed since it was identified";
        return false;
    }
    const std::string originalType = FileTypeOf(replacement.TargetPath());
    {
        // The copy's name has no audio extension; TagLib tells its type from the content, which
        // must be the type the file was read as.
        TagLib::FileStream stream(replacement.CopyPath().c_str(), false);
        TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Fast);
        if (file.isNull() || file.tag() == nullptr || FileTypeOf(file) != originalType) {
            error = "TagLib cannot open the copy for writing";
            return false;
        }
        ApplyChanges(file.tag(), changes);
        if (!file.save()) {
            error = "TagLib could not save the tags";
            return false;
        }
    }
    if (!CopyHoldsTheChanges(replacement.CopyPath(), originalType, changes)) {
        error = "the written copy does not read back as written; the file is left as it was";
        return false;
    }
    return replacement.Commit(error);
}

}  // namespace lumoreco::cli
