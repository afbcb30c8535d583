#include "protocol/AnswerBuilder.h"

#include <array>

namespace lumoreco::server {

namespace {

// Longest text the client keeps per field.
constexpr size_t kTitleBytes = 127;
constexpr size_t kArtistBytes = 127;
constexpr size_t kAlbumBytes = 255;
constexpr size_t kShortFieldBytes = 31;
constexpr size_t kLongFieldBytes = 127;

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// Cuts s to at most n bytes; a cut that would split a UTF-8 sequence moves back to its start.
void CutTo(std::string& s, size_t n) {
    if (s.size() <= n) return;
    size_t cut = n;
    while (cut > 0 && IsContinuationByte(static_cast<unsigned char>(s[cut]))) --cut;
    s.resize(cut);
}

std::string Compose(const std::string& id, const std::array<std::string*, 8>& texts,
                    const std::string& field8) {
    std::string line = "1\t" + id;
    // Texts in field order 1..7, then field 8, then field 9.
    for (size_t k = 0; k < 7; ++k) line += '\t' + *texts[k];
    line += '\t' + field8;
    line += '\t' + *texts[7];
    line += '\n';
    return line;
}

}  // namespace

std::string CleanAnswerText(const std::string& text, size_t maxBytes) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0') {
            clean += ' ';
        } else {
            clean += c;
        }
    }
    CutTo(clean, maxBytes);
    return clean;
}

std::string BuildCodeLine(AnswerCode code) { return std::to_string(static_cast<int>(code)) + "\n"; }

std::string BuildFoundLine(const AnswerFields& fields, size_t maxLineBytes) {
    std::string title = CleanAnswerText(fields.title, kTitleBytes);
    std::string artist = CleanAnswerText(fields.artist, kArtistBytes);
    std::string album = CleanAnswerText(fields.album, kAlbumBytes);
    std::string f4 = CleanAnswerText(fields.field4, kShortFieldBytes);
    std::string f5 = CleanAnswerText(fields.field5, kShortFieldBytes);
    std::string f6 = CleanAnswerText(fields.field6, kLongFieldBytes);
    std::string f7 = CleanAnswerText(fields.field7, kShortFieldBytes);
    std::string f9 = CleanAnswerText(fields.field9, kLongFieldBytes);
    const std::string id = std::to_string(fields.answerId);
    const std::string f8 = std::to_string(fields.field8);

    const std::array<std::string*, 8> order = {&title, &artist, &album, &f4, &f5, &f6, &f7, &f9};
    std::string line = Compose(id, order, f8);
    // Shorten in order of importance until the line fits; identifier and codes always stay.
    const std::array<std::string*, 8> shrink = {&f9, &f6, &f7, &f5, &f4, &album, &artist, &title};
    for (std::string* text : shrink) {
        if (line.size() <= maxLineBytes) break;
        const size_t excess = line.size() - maxLineBytes;
        CutTo(*text, text->size() > excess ? text->size() - excess : 0);
        line = Compose(id, order, f8);
    }
    return line;
}

}  // namespace lumoreco::server
