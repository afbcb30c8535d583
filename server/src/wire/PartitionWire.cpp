#include "wire/PartitionWire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumoreco::server {

namespace {

constexpr std::string_view kMagic = "lumoreco-partition 1";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly `digits` lowercase hexadecimal digits.
bool ParseHex(std::string_view text, size_t digits, uint64_t& value) {
    if (text.size() != digits) return false;
    value = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

// A decimal number without sign or leading zeros, at most max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& value) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max;
}

void AppendHex(std::string& out, uint64_t value, size_t digits) {
    static const char* const kDigits = "0123456789abcdef";
    for (size_t k = digits; k-- > 0;) out += kDigits[(value >> (4 * k)) & 0xF];
}

// Splits at "\n"; every line, the last included, must end with one.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines, std::string& error) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            error = "the last line has no line end";
            return false;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return true;
}

// A decision's reason as it travels: a short word of lowercase letters and hyphens.
bool IsReasonWord(std::string_view word) {
    if (word.empty() || word.size() > 24) return false;
    for (const char c : word) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

void AppendDouble(std::string& out, double value) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "a rate travels as the 64 bits of a double");
    std::memcpy(&bits, &value, sizeof bits);
    AppendHex(out, bits, 16);
}

bool ParseRate(std::string_view text, double& value) {
    uint64_t bits = 0;
    if (!ParseHex(text, 16, bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    return value >= 0.0 && value <= 1.0;
}

void AppendSet(std::string& out, const matching::CandidateSet& set) {
    if (!set.any) {
        out += '-';
        return;
    }
    out += std::to_string(set.best.songId) + ' ';
    AppendDouble(out, set.best.bitErrorRate);
    out += set.best.shortSong ? " 1 " : " 0 ";
    AppendDouble(out, set.best.offAlignmentRate);
    out += ' ';
    AppendDouble(out, set.otherSongRate);
    out += ' ';
    if (set.best.blockRates.empty()) out += '-';
    const size_t blocks = std::min(set.best.blockRates.size(), kMaxPartitionBlocks);
    for (size_t k = 0; k < blocks; ++k) {
        uint32_t bits = 0;
        static_assert(sizeof bits == sizeof set.best.blockRates[k],
                      "a block rate travels as a float's 32 bits");
        std::memcpy(&bits, &set.best.blockRates[k], sizeof bits);
        AppendHex(out, bits, 8);
    }
}

// One candidate set from fields[at...]; at moves past it.
bool ParseSet(const std::vector<std::string_view>& f, size_t& at, matching::CandidateSet& set) {
    set = matching::CandidateSet();
    if (at >= f.size()) return false;
    if (f[at] == "-") {
        ++at;
        return true;
    }
    if (f.size() - at < 6) return false;
    uint64_t song = 0;
    if (!ParseDecimal(f[at], UINT32_MAX, song) || !ParseRate(f[at + 1], set.best.bitErrorRate) ||
        (f[at + 2] != "0" && f[at + 2] != "1") || !ParseRate(f[at + 3], set.best.offAlignmentRate) ||
        !ParseRate(f[at + 4], set.otherSongRate))
        return false;
    set.any = true;
    set.best.songId = static_cast<uint32_t>(song);
    set.best.shortSong = f[at + 2] == "1";
    const std::string_view blocks = f[at + 5];
    if (blocks != "-") {
        if (blocks.empty() || blocks.size() % 8 != 0 || blocks.size() / 8 > kMaxPartitionBlocks) return false;
        for (size_t k = 0; k < blocks.size(); k += 8) {
            uint64_t bits = 0;
            if (!ParseHex(blocks.substr(k, 8), 8, bits)) return false;
            const auto word = static_cast<uint32_t>(bits);
            float rate = 0;
            std::memcpy(&rate, &word, sizeof rate);
            if (!(rate >= 0.0f && rate <= 1.0f)) return false;
            set.best.blockRates.push_back(rate);
        }
    }
    at += 6;
    return true;
}

}  // namespace

std::string FormatPartitionRequest(const std::vector<std::vector<uint32_t>>& fingerprints) {
    std::string out(kMagic);
    out += '\n';
    for (const auto& words : fingerprints) {
        for (const uint32_t w : words) AppendHex(out, w, 8);
        out += '\n';
    }
    return out;
}

bool ParsePartitionRequest(std::string_view text, size_t maxLines,
                           std::vector<std::vector<uint32_t>>& fingerprints, std::string& error) {
    fingerprints.clear();
    std::vector<std::string_view> lines;
    if (!SplitLines(text, lines, error)) return false;
    if (lines.empty() || lines[0] != kMagic) {
        error = "not a partition request";
        return false;
    }
    if (lines.size() - 1 > maxLines) {
        error = "more than " + std::to_string(maxLines) + " fingerprints";
        return false;
    }
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        if (line.size() % 8 != 0 || line.size() / 8 > kMaxPartitionWords) {
            error = "fingerprint " + std::to_string(n) + " is not a list of at most " +
                    std::to_string(kMaxPartitionWords) + " words";
            return false;
        }
        std::vector<uint32_t> words;
        words.reserve(line.size() / 8);
        for (size_t k = 0; k < line.size(); k += 8) {
            uint64_t w = 0;
            if (!ParseHex(line.substr(k, 8), 8, w)) {
                error = "fingerprint " + std::to_string(n) + " holds a word that is not hexadecimal";
                return false;
            }
            words.push_back(static_cast<uint32_t>(w));
        }
        fingerprints.push_back(std::move(words));
    }
    return true;
}

std::string FormatPartitionAnswer(const PartitionAnswer& answer) {
    std::string out(kMagic);
    out += ' ' + std::to_string(answer.partition) + ' ' + std::to_string(answer.indexedSongs) + '\n';
    for (const PartitionMatch& m : answer.matches) {
        if (m.staged) {
            out += "2 ";
            AppendSet(out, m.stages.first);
            out += ' ';
            AppendSet(out, m.stages.last);
            out += '\n';
            continue;
        }
        if (!m.matched) {
            out += "0\n";
            continue;
        }
        uint64_t bits = 0;
        static_assert(sizeof bits == sizeof m.bitErrorRate, "a rate travels as the 64 bits of a double");
        std::memcpy(&bits, &m.bitErrorRate, sizeof bits);
        out += "1 " + std::to_string(m.songId) + ' ';
        AppendHex(out, bits, 16);
        if (IsReasonWord(m.reason)) {
            uint64_t scoreBits = 0;
            std::memcpy(&scoreBits, &m.score, sizeof scoreBits);
            out += ' ';
            AppendHex(out, scoreBits, 16);
            out += ' ' + m.reason;
        }
        out += '\n';
    }
    return out;
}

bool ParsePartitionAnswer(std::string_view text, size_t lines, PartitionAnswer& answer, std::string& error) {
    answer = PartitionAnswer();
    std::vector<std::string_view> split;
    if (!SplitLines(text, split, error)) return false;
    if (split.empty() || split[0].substr(0, kMagic.size()) != kMagic) {
        error = "not a partition answer";
        return false;
    }
    const auto head = Fields(split[0].substr(kMagic.size()));
    uint64_t partition = 0;
    uint64_t songs = 0;
    if (head.size() != 3 || !head[0].empty() || !ParseDecimal(head[1], UINT32_MAX, partition) ||
        !ParseDecimal(head[2], UINT32_MAX, songs)) {
        error = "a partition answer's first line is not \"lumoreco-partition 1 PARTITION SONGS\"";
        return false;
    }
    if (split.size() - 1 != lines) {
        error = std::to_string(split.size() - 1) + " answers to " + std::to_string(lines) + " fingerprints";
        return false;
    }
    answer.partition = static_cast<size_t>(partition);
    answer.indexedSongs = static_cast<size_t>(songs);
    for (size_t n = 1; n < split.size(); ++n) {
        PartitionMatch m;
        if (split[n].substr(0, 2) == "2 ") {
            const auto f = Fields(split[n]);
            size_t at = 1;
            if (!ParseSet(f, at, m.stages.first) || !ParseSet(f, at, m.stages.last) || at != f.size()) {
                error = "answer " + std::to_string(n) + " is not \"2 FIRST LAST\" of two candidate sets";
                return false;
            }
            m.staged = true;
        } else if (split[n] != "0") {
            const auto f = Fields(split[n]);
            uint64_t song = 0;
            uint64_t bits = 0;
            // A partition that decides with evidence adds its score and reason; an older one does not.
            uint64_t scoreBits = 0;
            if ((f.size() != 3 && f.size() != 5) || f[0] != "1" || !ParseDecimal(f[1], UINT32_MAX, song) ||
                !ParseHex(f[2], 16, bits) ||
                (f.size() == 5 && (!ParseHex(f[3], 16, scoreBits) || !IsReasonWord(f[4])))) {
                error =
                    "answer " + std::to_string(n) + " is neither \"0\" nor \"1 SONG RATE [SCORE REASON]\"";
                return false;
            }
            if (f.size() == 5) {
                std::memcpy(&m.score, &scoreBits, sizeof scoreBits);
                if (!(m.score >= 0.0 && m.score <= 1.0)) {
                    error = "answer " + std::to_string(n) + " has a score outside 0 to 1";
                    return false;
                }
                m.reason = std::string(f[4]);
            }
            std::memcpy(&m.bitErrorRate, &bits, sizeof bits);
            if (!(m.bitErrorRate >= 0.0 && m.bitErrorRate <= 1.0)) {
                error = "answer " + std::to_string(n) + " has a rate outside 0 to 1";
                return false;
            }
            m.matched = true;
            m.songId = static_cast<uint32_t>(song);
        }
        answer.matches.push_back(m);
    }
    return true;
}

}  // namespace lumoreco::server
