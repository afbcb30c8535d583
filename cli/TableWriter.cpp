#include "TableWriter.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <numeric>

#include "TextForms.h"

namespace lumoreco::cli {
namespace {

constexpr size_t kColumns = 5;
// Long titles and deep folders would push the table past any terminal; these keep a row on one
// line of a wide terminal when no width is known.
constexpr std::array<size_t, kColumns> kMaxWidth = {48, 32, 24, 28, 18};
// What a column keeps at least before the table gives up on columns.
constexpr std::array<size_t, kColumns> kMinWidth = {12, 8, 6, 6, 9};
constexpr std::array<const char*, kColumns> kHeader = {"FILE", "TITLE", "ARTIST", "ALBUM", "SETTLED BY"};
constexpr size_t kGap = 2;

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string Pad(const std::string& s, size_t width) {
    size_t w = DisplayWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

// The code point of the well-formed sequence of `length` bytes at text[i].
char32_t CodePoint(const std::string& text, size_t i, size_t length) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
    if (length == 1) return byte(0);
    char32_t cp = byte(0) & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
    return cp;
}

// Columns of one character on a terminal, by the C library's Unicode tables whatever the
// user's locale: 2 for East Asian wide and full-width forms, 0 for combining marks.
size_t CharacterWidth(char32_t cp) {
    if (cp < 0x80) return 1;
    // The C.UTF-8 locale is built into the C library; it is made once and never changes.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return 1;
    const locale_t previous = ::uselocale(utf8);
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    ::uselocale(previous);
    return w < 0 ? 1 : static_cast<size_t>(w);
}

// Calls f(start, length, width) for every character of text; a byte that starts no well-formed
// sequence counts as one character one column wide.
template <typename F>
void ForEachCharacter(const std::string& text, F f) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            f(i, size_t{1}, size_t{1});
            ++i;
            continue;
        }
        f(i, length, CharacterWidth(CodePoint(text, i, length)));
        i += length;
    }
}

// The widths of the columns for a table no wider than `columns` (0: no limit): each column as
// wide as its widest cell up to its maximum, then the widest shrunk first. Empty when even the
// smallest widths do not fit.
std::vector<size_t> ColumnWidths(const std::vector<std::array<std::string, kColumns>>& rows, size_t columns) {
    std::vector<size_t> width(kColumns, 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
    }
    for (size_t c = 0; c < kColumns; ++c) width[c] = std::min(width[c], kMaxWidth[c]);
    if (columns == 0) return width;
    const size_t gaps = kGap * (kColumns - 1);
    auto total = [&] { return std::accumulate(width.begin(), width.end(), gaps); };
    while (total() > columns) {
        size_t widest = kColumns;
        for (size_t c = 0; c < kColumns; ++c) {
            if (width[c] > kMinWidth[c] && (widest == kColumns || width[c] > width[widest])) widest = c;
        }
        if (widest == kColumns) return {};
        --width[widest];
    }
    return width;
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    size_t n = 0;
    ForEachCharacter(text, [&](size_t, size_t, size_t w) { n += w; });
    return n;
}

std::string FitToWidth(const std::string& text, size_t width, bool keepEnd) {
    if (DisplayWidth(text) <= width) return text;
    if (width == 0) return {};
    const std::string ellipsis = "\xE2\x80\xA6";
    const size_t room = width - 1;  // columns of text beside the ellipsis
    struct Character {
        size_t start, length, width;
    };
    std::vector<Character> characters;
    ForEachCharacter(text, [&](size_t s, size_t l, size_t w) { characters.push_back({s, l, w}); });
    size_t used = 0;
    if (keepEnd) {
        size_t k = characters.size();
        while (k > 0 && used + characters[k - 1].width <= room) used += characters[--k].width;
        return ellipsis + (k == characters.size() ? std::string() : text.substr(characters[k].start));
    }
    size_t k = 0;
    while (k < characters.size() && used + characters[k].width <= room) used += characters[k++].width;
    return text.substr(0, k == characters.size() ? text.size() : characters[k].start) + ellipsis;
}

std::string FormatTable(const std::vector<FileResult>& results, bool tagsRequested, bool dryRun,
                        size_t columns) {
    std::vector<std::array<std::string, kColumns>> rows;
    rows.reserve(results.size() + 1);
    rows.push_back({kHeader[0], kHeader[1], kHeader[2], kHeader[3], kHeader[4]});
    for (const FileResult& r : results) {
        rows.push_back({Printable(r.path), OrDash(Printable(r.title)), OrDash(Printable(r.artist)),
                        OrDash(Printable(r.album)), SettlementName(r.settled)});
    }
    const std::vector<size_t> width = ColumnWidths(rows, columns);
    std::string out;
    if (width.empty()) {
        // Too narrow for columns: each file as a block of "NAME value" lines.
        for (size_t k = 1; k < rows.size(); ++k) {
            for (size_t c = 0; c < kColumns; ++c) {
                const std::string name = Pad(kHeader[c], 11);
                out += name +
                       FitToWidth(rows[k][c], columns > name.size() ? columns - name.size() : 1, c == 0) +
                       "\n";
            }
            out += "\n";
        }
    } else {
        for (const auto& row : rows) {
            std::string line;
            for (size_t c = 0; c < kColumns; ++c) {
                const std::string cell = FitToWidth(row[c], width[c], c == 0);
                line += c + 1 < kColumns ? Pad(cell, width[c]) + std::string(kGap, ' ') : cell;
            }
            out += line + "\n";
        }
    }
    if (!tagsRequested) return out;

    std::string changes;
    for (const FileResult& r : results) {
        for (const TagChange& c : r.tagChanges) {
            changes += "  " + Printable(r.path) + ": " + c.field + " \"" + Printable(c.from) + "\" -> \"" +
                       Printable(c.to) + "\"\n";
        }
        if (!r.tagError.empty()) changes += "  " + Printable(r.path) + ": NOT WRITTEN: " + r.tagError + "\n";
    }
    out += dryRun ? "\nTag changes (dry run, nothing written):\n" : "\nTag changes:\n";
    out += changes.empty() ? "  none\n" : changes;
    return out;
}

}  // namespace lumoreco::cli
