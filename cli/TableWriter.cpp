#include "TableWriter.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "TextForms.h"

namespace lumoreco::cli {
namespace {

// A column of the table: its header, the most columns it takes when no width is known (long
// titles and deep folders would push a row past any terminal), the least it is cut to before the
// table gives up on columns, and which end of a cut text stays (a path's file name matters more
// than its first folders).
struct Column {
    const char* header;
    size_t maxWidth;
    size_t minWidth;
    bool keepEnd;
};

constexpr Column kFile{"FILE", 48, 12, true};
constexpr Column kTitle{"TITLE", 32, 8, false};
constexpr Column kArtist{"ARTIST", 24, 6, false};
constexpr Column kAlbum{"ALBUM", 28, 6, false};
constexpr Column kScore{"SCORE", 5, 5, false};
constexpr Column kSettled{"SETTLED BY", 18, 9, false};
constexpr size_t kGap = 2;

using Row = std::vector<std::string>;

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

// The widths of the columns for a table no wider than `limit` (0: no limit): each column as wide
// as its widest cell up to its maximum, then the widest shrunk first. Empty when even the
// smallest widths do not fit.
std::vector<size_t> ColumnWidths(const std::vector<Column>& columns, const std::vector<Row>& rows,
                                 size_t limit) {
    std::vector<size_t> width(columns.size(), 0);
    for (const Row& row : rows) {
        for (size_t c = 0; c < columns.size(); ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
    }
    for (size_t c = 0; c < columns.size(); ++c) width[c] = std::min(width[c], columns[c].maxWidth);
    if (limit == 0) return width;
    const size_t gaps = kGap * (columns.size() - 1);
    while (std::accumulate(width.begin(), width.end(), gaps) > limit) {
        size_t widest = columns.size();
        for (size_t c = 0; c < columns.size(); ++c) {
            if (width[c] > columns[c].minWidth && (widest == columns.size() || width[c] > width[widest]))
                widest = c;
        }
        if (widest == columns.size()) return {};
        --width[widest];
    }
    return width;
}

std::string FormatScore(double score) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", score);
    return text;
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
                        size_t limit) {
    // The score column only when the server gave a score for some file.
    const bool scores =
        std::any_of(results.begin(), results.end(), [](const FileResult& r) { return r.score; });
    std::vector<Column> columns = {kFile, kTitle, kArtist, kAlbum};
    if (scores) columns.push_back(kScore);
    columns.push_back(kSettled);
    std::vector<Row> rows;
    rows.reserve(results.size() + 1);
    Row header;
    for (const Column& c : columns) header.push_back(c.header);
    rows.push_back(header);
    for (const FileResult& r : results) {
        Row row = {Printable(r.path), OrDash(Printable(r.title)), OrDash(Printable(r.artist)),
                   OrDash(Printable(r.album))};
        if (scores) row.push_back(r.score ? FormatScore(*r.score) : "-");
        row.push_back(SettlementName(r.settled));
        rows.push_back(std::move(row));
    }
    const std::vector<size_t> width = ColumnWidths(columns, rows, limit);
    std::string out;
    if (width.empty()) {
        // Too narrow for columns: each file as a block of "NAME value" lines.
        for (size_t k = 1; k < rows.size(); ++k) {
            for (size_t c = 0; c < columns.size(); ++c) {
                const std::string name = Pad(columns[c].header, 11);
                out += name +
                       FitToWidth(rows[k][c], limit > name.size() ? limit - name.size() : 1,
                                  columns[c].keepEnd) +
                       "\n";
            }
            out += "\n";
        }
    } else {
        for (const Row& row : rows) {
            std::string line;
            for (size_t c = 0; c < columns.size(); ++c) {
                const std::string cell = FitToWidth(row[c], width[c], columns[c].keepEnd);
                line += c + 1 < columns.size() ? Pad(cell, width[c]) + std::string(kGap, ' ') : cell;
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
