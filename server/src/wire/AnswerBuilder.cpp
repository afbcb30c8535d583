/*
 * Composes answer lines within a byte limit. BuildFoundLine cleans and cuts each text to its
 * field's limit, composes the line, and while it is too long cuts one text after another and
 * composes again. Cleaning has to precede Compose, which joins the texts with separators and does
 * not look inside them.
 */
#include "wire/AnswerBuilder.h"

#include <array>

#include "common/TextCut.h"
#include "common/WireFormat.h"

namespace lumoreco::server {

namespace {

namespace wire = common::wire;

// Answers are UTF-8.
void CutTo(std::string& s, size_t n) { common::CutText(s, n, common::TextEncoding::Utf8); }

// The texts come as pointers, so composing again picks up what was shortened in between. The last
// of them, index 7, is field 9, because the duration takes position 8.
std::string Compose(const std::string& id, const std::array<std::string*, 8>& texts,
                    const std::string& durationSec) {
    constexpr char kTab = wire::kAnswerFieldSeparator;
    std::string line = std::to_string(static_cast<int>(kAnswerFound)) + kTab + id;
    // Texts in field order 1..7, then field 8, then field 9.
    for (size_t k = 0; k < 7; ++k) line += kTab + *texts[k];
    line += kTab + durationSec;
    line += kTab + *texts[7];
    line += wire::kAnswerLineEnd;
    return line;
}

}  // namespace

std::string CleanAnswerText(const std::string& text, size_t maxBytes) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        // Each of these bytes becomes one space, so the length stays the same until the cut:
        // "a\tb" turns into "a b".
        if (c == wire::kAnswerFieldSeparator || c == wire::kAnswerLineEnd || c == '\r' || c == '\0') {
            clean += ' ';
        } else {
            clean += c;
        }
    }
    CutTo(clean, maxBytes);
    return clean;
}

std::string BuildCodeLine(AnswerCode code) {
    return std::to_string(static_cast<int>(code)) + wire::kAnswerLineEnd;
}

std::string BuildFoundLine(const AnswerFields& fields, size_t maxLineBytes) {
    std::string title = CleanAnswerText(fields.title, wire::kTitleBytes);
    std::string artist = CleanAnswerText(fields.artist, wire::kArtistBytes);
    std::string album = CleanAnswerText(fields.album, wire::kAlbumBytes);
    std::string f4 = CleanAnswerText(fields.year, wire::kYearBytes);
    std::string f5 = CleanAnswerText(fields.track, wire::kTrackBytes);
    std::string f6 = CleanAnswerText(fields.genre, wire::kGenreBytes);
    std::string f7 = CleanAnswerText(fields.matchedBy, wire::kMatchedByBytes);
    std::string f9 = CleanAnswerText(fields.comment, wire::kCommentBytes);
    const std::string id = std::to_string(fields.answerId);
    const std::string f8 = std::to_string(fields.durationSec);

    const std::array<std::string*, 8> order = {&title, &artist, &album, &f4, &f5, &f6, &f7, &f9};
    std::string line = Compose(id, order, f8);
    // Shorten in order of importance until the line fits; identifier and codes always stay.
    const std::array<std::string*, 8> shrink = {&f9, &f6, &f7, &f5, &f4, &album, &artist, &title};
    for (std::string* text : shrink) {
        if (line.size() <= maxLineBytes) break;
        const size_t excess = line.size() - maxLineBytes;
        // Only the excess is taken from each text. A line of 520 bytes with a limit of 500 cuts a
        // 30-byte comment to 10; a 15-byte comment is emptied, and the genre gives up the
        // remaining 5.
        CutTo(*text, text->size() > excess ? text->size() - excess : 0);
        line = Compose(id, order, f8);
    }
    // The evidence never costs a byte of the fields above: without room it stays out.
    if (!fields.evidence.empty()) {
        // Takes off the line end, which is one byte, so that the evidence can follow as one more
        // field.
        std::string withEvidence = line.substr(0, line.size() - 1);
        withEvidence += wire::kAnswerFieldSeparator;
        withEvidence += CleanAnswerText(fields.evidence, wire::kEvidenceBytes);
        withEvidence += wire::kAnswerLineEnd;
        if (withEvidence.size() <= maxLineBytes) line = std::move(withEvidence);
    }
    return line;
}

}  // namespace lumoreco::server
