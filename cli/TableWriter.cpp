#include "TableWriter.h"

#include <algorithm>
#include <array>

#include "TextForms.h"

namespace lumoreco::cli {
namespace {

constexpr size_t kColumns = 5;
// Long titles and deep folders would push the table past any terminal; these keep a row on one
// line of a wide terminal.
constexpr std::array<size_t, kColumns> kMaxWidth = {48, 32, 24, 28, 18};
constexpr std::array<const char*, kColumns> kHeader = {"FILE", "TITLE", "ARTIST", "ALBUM", "SETTLED BY"};

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string Pad(const std::string& s, size_t width) {
    size_t w = DisplayWidth(s);
    return w >= width ? s : s + std::string(width - w, ' ');
}

}  // namespace

size_t DisplayWidth(const std::string& text) {
    // Every byte that starts a character counts; good enough for the scripts of song titles that
    // use one column per character.
    size_t n = 0;
    for (char ch : text) {
        if (!IsContinuation(static_cast<unsigned char>(ch))) ++n;
    }
    return n;
}

std::string FitToWidth(const std::string& text, size_t width, bool keepEnd) {
    if (DisplayWidth(text) <= width) return text;
    if (width == 0) return {};
    const std::string ellipsis = "\xE2\x80\xA6";
    size_t keep = width - 1;  // characters of text beside the ellipsis
    if (keepEnd) {
        size_t start = text.size();
        size_t kept = 0;
        while (start > 0 && kept < keep) {
            --start;
            if (!IsContinuation(static_cast<unsigned char>(text[start]))) ++kept;
        }
        return ellipsis + text.substr(start);
    }
    size_t end = 0;
    size_t kept = 0;
    while (end < text.size() && kept < keep) {
        ++end;
        while (end < text.size() && IsContinuation(static_cast<unsigned char>(text[end]))) ++end;
        ++kept;
    }
    return text.substr(0, end) + ellipsis;
}

std::string FormatTable(const std::vector<FileResult>& results, bool tagsRequested, bool dryRun) {
    std::vector<std::array<std::string, kColumns>> rows;
    rows.reserve(results.size() + 1);
    rows.push_back({kHeader[0], kHeader[1], kHeader[2], kHeader[3], kHeader[4]});
    for (const FileResult& r : results) {
        rows.push_back({FitToWidth(Printable(r.path), kMaxWidth[0], true),
                        FitToWidth(OrDash(Printable(r.title)), kMaxWidth[1], false),
                        FitToWidth(OrDash(Printable(r.artist)), kMaxWidth[2], false),
                        FitToWidth(OrDash(Printable(r.album)), kMaxWidth[3], false),
                        SettlementName(r.settled)});
    }
    std::array<size_t, kColumns> width{};
    for (const auto& row : rows) {
        for (size_t c = 0; c < kColumns; ++c) width[c] = std::max(width[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            line += c + 1 < kColumns ? Pad(row[c], width[c]) + "  " : row[c];
        }
        out += line + "\n";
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
