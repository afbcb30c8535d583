// Texts come from TagLib's common tag view first and from the file's property map where that
// view is empty. The fallback is needed for real files: TagLib 1.13 shows only the ID3v2 tag of
// a WAV file in the common view, not its RIFF INFO list (where ffmpeg and most tools write), and
// the common view of an ID3v2 tag knows only COMM frames as comments, not the TXXX "comment"
// that ffmpeg writes.
#include "TagTexts.h"

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/tstring.h>

#include <cctype>
#include <string>

#include "PlayerText.h"

namespace lumotag {

namespace {

// The caller copies texts into zero-terminated arrays; a zero byte inside a frame would cut the
// text there anyway, so it is cut here and every member is a clean C text.
std::string ToPlayerText(const TagLib::String& text) {
    std::string converted = PlayerText(text);
    const size_t zero = converted.find('\0');
    if (zero != std::string::npos) converted.resize(zero);
    return converted;
}

std::string FirstValue(const TagLib::PropertyMap& properties, const char* key) {
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty()) return std::string();
    return ToPlayerText(found->second.front());
}

// Year and track number as text: "2021" from "2021-05-01", "7" from "07/12"; empty for none or 0.
std::string LeadingNumber(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && text[begin] == '0') ++begin;
    size_t end = begin;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
    // A run of zeros alone is no value; ten digits would not be a year or track anyway.
    if (end == begin || end - begin > 9) return std::string();
    return text.substr(begin, end - begin);
}

std::string NumberText(unsigned int value) { return value == 0 ? std::string() : std::to_string(value); }

void Prefer(std::string& member, const TagLib::PropertyMap& properties, const char* key) {
    if (member.empty()) member = FirstValue(properties, key);
}

void PreferNumber(std::string& member, const TagLib::PropertyMap& properties, const char* key) {
    if (member.empty()) member = LeadingNumber(FirstValue(properties, key));
}

}  // namespace

void FillTexts(const TagLib::FileRef& file, VQ_CTagDealer::MusicTag* tag) {
    if (const TagLib::Tag* common = file.tag()) {
        tag->strTitle = ToPlayerText(common->title());
        tag->strArtist = ToPlayerText(common->artist());
        tag->strAlbum = ToPlayerText(common->album());
        tag->strGenre = ToPlayerText(common->genre());
        tag->strComment = ToPlayerText(common->comment());
        tag->strYear = NumberText(common->year());
        tag->strTrack = NumberText(common->track());
    }
    const TagLib::File* whole = file.file();
    if (whole == nullptr) return;
    const TagLib::PropertyMap properties = whole->properties();
    Prefer(tag->strTitle, properties, "TITLE");
    Prefer(tag->strArtist, properties, "ARTIST");
    Prefer(tag->strAlbum, properties, "ALBUM");
    Prefer(tag->strGenre, properties, "GENRE");
    Prefer(tag->strComment, properties, "COMMENT");
    PreferNumber(tag->strYear, properties, "DATE");
    PreferNumber(tag->strTrack, properties, "TRACKNUMBER");
}

}  // namespace lumotag
