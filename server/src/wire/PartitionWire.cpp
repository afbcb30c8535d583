/*
 * Writes and reads the text bodies that carry fingerprint lookups to a partition and its
 * candidates back. Both bodies open with the same magic, and then hold one line of space-separated
 * fields per fingerprint, answers in the order of the queries. The Append functions write fields
 * that the Parse function of the same name reads by position, so each pair has to change together.
 * The list parsers share a cursor, at, that moves forward only over fields already checked to
 * exist. Parsing stops at the first malformed line with an error text, and what was read up to
 * then must not be used.
 */
#include "wire/PartitionWire.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lumoreco::server {

namespace {

// Opens requests and answers alike. Both parsers refuse a body that begins otherwise, so changing
// it cuts off peers that still send the old text.
constexpr std::string_view kMagic = "lumoreco-partition 2";

// Uppercase digits give -1, so a value has just one accepted spelling, the one AppendHex writes.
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
        // Each digit moves the earlier ones up four bits: "1f" goes from 1 to 0x1f, which is 31.
        // The callers ask for 8 or 16 digits, and 16 fill the 64 bits exactly.
        value = (value << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

// A decimal number without sign or leading zeros, at most max.
bool ParseDecimal(std::string_view text, uint64_t max, uint64_t& value) {
    // Any 19-digit number fits in 64 unsigned bits, so the sum cannot wrap before it is compared
    // with max. "0" passes, while "07" is refused.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value <= max;
}

// Writes the highest digit first and pads with zeros: 0x1f in 8 digits is "0000001f". The fixed
// width lets words and block rates follow each other without separators.
void AppendHex(std::string& out, uint64_t value, size_t digits) {
    static const char* const kDigits = "0123456789abcdef";
    for (size_t k = digits; k-- > 0;) out += kDigits[(value >> (4 * k)) & 0xF];
}

// Splits at "\n"; every line, the last included, must end with one.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines, std::string& error) {
    // Empty text gives no lines and no error, so callers check for an empty list before they read
    // the first line. The lines are views into the text, which has to outlive them.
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

// Returns at least one field, so f[0] exists even for an empty line. Two spaces in a row, or one
// at the end, give an empty field, which the number parsers refuse.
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
    // The bits are copied, not printed as a decimal, so the reader gets the identical double: 0.5
    // travels as "3fe0000000000000".
    std::memcpy(&bits, &value, sizeof bits);
    AppendHex(out, bits, 16);
}

// A decimal offset: "-" before a number that is not 0, within 32 bits either way.
bool ParseOffset(std::string_view text, int32_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    uint64_t magnitude = 0;
    // The magnitude stops at INT32_MAX for both signs, so INT32_MIN is refused and the cast below
    // always fits. "-0" is refused, which leaves zero a single spelling.
    if (!ParseDecimal(text, INT32_MAX, magnitude) || (negative && magnitude == 0)) return false;
    value =
        static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
    return true;
}

bool ParseRate(std::string_view text, double& value) {
    uint64_t bits = 0;
    if (!ParseHex(text, 16, bits)) return false;
    std::memcpy(&value, &bits, sizeof value);
    // Comparisons with NaN are false, so this range check also refuses a bit pattern that is not a
    // number.
    return value >= 0.0 && value <= 1.0;
}

// An empty list becomes "-", as an empty field would not parse. Rates past kMaxPartitionBlocks are
// left out, because ParseBlocks refuses a longer list. The rates 0.5 and 0.25 give
// "3f0000003e800000".
void AppendBlocks(std::string& out, const std::vector<float>& rates) {
    if (rates.empty()) out += '-';
    const size_t blocks = std::min(rates.size(), kMaxPartitionBlocks);
    for (size_t k = 0; k < blocks; ++k) {
        uint32_t bits = 0;
        static_assert(sizeof bits == sizeof rates[k], "a block rate travels as a float's 32 bits");
        std::memcpy(&bits, &rates[k], sizeof bits);
        AppendHex(out, bits, 8);
    }
}

// "-" for none, or at most kMaxPartitionBlocks rates from 0 to 1.
bool ParseBlocks(std::string_view blocks, std::vector<float>& rates) {
    rates.clear();
    if (blocks == "-") return true;
    if (blocks.empty() || blocks.size() % 8 != 0 || blocks.size() / 8 > kMaxPartitionBlocks) return false;
    for (size_t k = 0; k < blocks.size(); k += 8) {
        uint64_t bits = 0;
        if (!ParseHex(blocks.substr(k, 8), 8, bits)) return false;
        const auto word = static_cast<uint32_t>(bits);
        float rate = 0;
        std::memcpy(&rate, &word, sizeof rate);
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        if (!(rate >= 0.0f && rate <= 1.0f)) return false;
        rates.push_back(rate);
    }
    return true;
}

// Writes either a lone "-" or exactly seven fields: song, offset, error rate, short-song flag,
// off-alignment rate, the other song's rate and the block rates. ParseSet counts on this number
// and order.
void AppendSet(std::string& out, const matching::CandidateSet& set) {
    if (!set.any) {
        out += '-';
        return;
    }
    out += std::to_string(set.best.songId) + ' ' + std::to_string(set.best.offset) + ' ';
    AppendDouble(out, set.best.bitErrorRate);
    out += set.best.shortSong ? " 1 " : " 0 ";
    AppendDouble(out, set.best.offAlignmentRate);
    out += ' ';
    AppendDouble(out, set.otherSongRate);
    out += ' ';
    AppendBlocks(out, set.best.blockRates);
}

// One candidate set from fields[at...]; at moves past it.
bool ParseSet(const std::vector<std::string_view>& f, size_t& at, matching::CandidateSet& set) {
    set = matching::CandidateSet();
    if (at >= f.size()) return false;
    if (f[at] == "-") {
        ++at;
        return true;
    }
    // The check above keeps at below f.size(), so the subtraction cannot wrap. It covers all seven
    // fields read below.
    if (f.size() - at < 7) return false;
    uint64_t song = 0;
    if (!ParseDecimal(f[at], UINT32_MAX, song) || !ParseOffset(f[at + 1], set.best.offset) ||
        !ParseRate(f[at + 2], set.best.bitErrorRate) || (f[at + 3] != "0" && f[at + 3] != "1") ||
        !ParseRate(f[at + 4], set.best.offAlignmentRate) || !ParseRate(f[at + 5], set.otherSongRate))
        return false;
    set.any = true;
    set.best.songId = static_cast<uint32_t>(song);
    set.best.shortSong = f[at + 3] == "1";
    if (!ParseBlocks(f[at + 6], set.best.blockRates)) return false;
    at += 7;
    return true;
}

// Each list is preceded by its count, since the fields alone do not show where it ends. Both
// counts are capped at the limits that ParseAlignments enforces, so an oversized list goes out
// shortened and is not refused at the other end.
void AppendAlignments(std::string& out, const std::vector<matching::ScoredAlignment>& alignments) {
    const size_t count = std::min(alignments.size(), kMaxPartitionAlignments);
    out += std::to_string(count);
    for (size_t k = 0; k < count; ++k) {
        const matching::ScoredAlignment& a = alignments[k];
        const size_t songs = std::min(a.songs.size(), matching::kSongsPerAlignment);
        out += ' ' + std::to_string(a.votes) + ' ' + std::to_string(a.songId) + ' ' + std::to_string(a.at) +
               ' ' + std::to_string(songs);
        for (size_t n = 0; n < songs; ++n) {
            const matching::ScoredSong& s = a.songs[n];
            out += ' ' + std::to_string(s.songId) + ' ' + std::to_string(s.offset) + ' ';
            AppendDouble(out, s.rate);
            out += s.shortSong ? " 1 " : " 0 ";
            out += std::to_string(s.overlapWords) + ' ';
            if (!s.measured) {
                // An unmeasured song still fills its last two fields, so that each song takes
                // seven.
                out += "- -";
                continue;
            }
            AppendDouble(out, s.offAlignmentRate);
            out += ' ';
            AppendBlocks(out, s.blockRates);
        }
    }
}

// A list of scored alignments from fields[at...]; at moves past it.
bool ParseAlignments(const std::vector<std::string_view>& f, size_t& at,
                     std::vector<matching::ScoredAlignment>& alignments) {
    alignments.clear();
    uint64_t count = 0;
    if (at >= f.size() || !ParseDecimal(f[at], kMaxPartitionAlignments, count)) return false;
    ++at;
    for (uint64_t k = 0; k < count; ++k) {
        matching::ScoredAlignment& a = alignments.emplace_back();
        uint64_t votes = 0, song = 0, songs = 0;
        int32_t place = 0;
        // at never exceeds f.size(), because it advances only after the fields it skips were found
        // to exist; the subtraction therefore cannot wrap. The count of songs is limited before
        // the loop below adds any.
        if (f.size() - at < 4 || !ParseDecimal(f[at], UINT32_MAX, votes) ||
            !ParseDecimal(f[at + 1], UINT32_MAX, song) || !ParseOffset(f[at + 2], place) ||
            !ParseDecimal(f[at + 3], matching::kSongsPerAlignment, songs))
            return false;
        a.votes = static_cast<uint32_t>(votes);
        a.songId = static_cast<uint32_t>(song);
        a.at = place;
        at += 4;
        for (uint64_t n = 0; n < songs; ++n) {
            matching::ScoredSong& s = a.songs.emplace_back();
            uint64_t id = 0, overlap = 0;
            if (f.size() - at < 7 || !ParseDecimal(f[at], UINT32_MAX, id) ||
                !ParseOffset(f[at + 1], s.offset) || !ParseRate(f[at + 2], s.rate) ||
                (f[at + 3] != "0" && f[at + 3] != "1") || !ParseDecimal(f[at + 4], UINT32_MAX, overlap))
                return false;
            s.songId = static_cast<uint32_t>(id);
            s.shortSong = f[at + 3] == "1";
            s.overlapWords = static_cast<size_t>(overlap);
            // The off-alignment rate tells whether the song was measured. The block field cannot,
            // because "-" there is also how a measured song without block rates is written.
            if (f[at + 5] == "-") {
                if (f[at + 6] != "-") return false;
            } else {
                s.measured = true;
                if (!ParseRate(f[at + 5], s.offAlignmentRate) || !ParseBlocks(f[at + 6], s.blockRates))
                    return false;
            }
            at += 7;
        }
    }
    return true;
}

// A stage without a case here goes out as "f", and would be read back as FirstVote. A new one
// needs its letter here and in StageOfLetter.
char StageLetter(matching::LookupStage stage) {
    switch (stage) {
        case matching::LookupStage::WideVote:
            return 'w';
        case matching::LookupStage::TimeScales:
            return 's';
        default:
            return 'f';
    }
}

bool StageOfLetter(std::string_view letter, matching::LookupStage& stage) {
    if (letter == "f")
        stage = matching::LookupStage::FirstVote;
    else if (letter == "w")
        stage = matching::LookupStage::WideVote;
    else if (letter == "s")
        stage = matching::LookupStage::TimeScales;
    else
        return false;
    return true;
}

}  // namespace

// Nothing is shortened here: the caller has to keep each query within common::kFingerprintWords
// words and kMaxPartitionVoted songs, or ParsePartitionRequest refuses the whole request. A query
// without words is written as "f ", which reads back as an empty second field and so as zero
// words.
std::string FormatPartitionRequest(const std::vector<PartitionQuery>& queries) {
    std::string out(kMagic);
    out += '\n';
    for (const PartitionQuery& q : queries) {
        out += StageLetter(q.stage);
        out += ' ';
        for (const uint32_t w : q.words) AppendHex(out, w, 8);
        // Voted songs go out for this stage only, because the parser refuses them with any other.
        if (q.stage == matching::LookupStage::TimeScales) {
            for (const matching::VotedSong& v : q.voted)
                out += ' ' + std::to_string(v.songId) + ' ' + std::to_string(v.offset);
        }
        out += '\n';
    }
    return out;
}

bool ParsePartitionRequest(std::string_view text, size_t maxLines, std::vector<PartitionQuery>& queries,
                           std::string& error) {
    queries.clear();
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
        const auto f = Fields(lines[n]);
        PartitionQuery q;
        const std::string number = "fingerprint " + std::to_string(n);
        if (f.size() < 2 || !StageOfLetter(f[0], q.stage)) {
            error = number + " does not begin with its stage";
            return false;
        }
        const std::string_view words = f[1];
        // Eight digits make one word, so 16 characters are two words and 12 are an error. The
        // length is checked before anything is reserved.
        if (words.size() % 8 != 0 || words.size() / 8 > common::kFingerprintWords) {
            error =
                number + " is not a list of at most " + std::to_string(common::kFingerprintWords) + " words";
            return false;
        }
        q.words.reserve(words.size() / 8);
        for (size_t k = 0; k < words.size(); k += 8) {
            uint64_t w = 0;
            if (!ParseHex(words.substr(k, 8), 8, w)) {
                error = number + " holds a word that is not hexadecimal";
                return false;
            }
            q.words.push_back(static_cast<uint32_t>(w));
        }
        // What follows the stage and the words comes in pairs of song and offset. Four such fields
        // name two songs; three are refused, so f[k + 1] below always exists.
        const size_t songFields = f.size() - 2;
        const bool scales = q.stage == matching::LookupStage::TimeScales;
        if ((!scales && songFields != 0) || songFields % 2 != 0 || songFields / 2 > kMaxPartitionVoted) {
            error = number + " names voted songs its stage does not take, or more than " +
                    std::to_string(kMaxPartitionVoted);
            return false;
        }
        for (size_t k = 2; k < f.size(); k += 2) {
            uint64_t song = 0;
            matching::VotedSong v;
            if (!ParseDecimal(f[k], UINT32_MAX, song) || !ParseOffset(f[k + 1], v.offset)) {
                error = number + " names a voted song that is not \"SONG OFFSET\"";
                return false;
            }
            v.songId = static_cast<uint32_t>(song);
            q.voted.push_back(v);
        }
        queries.push_back(std::move(q));
    }
    return true;
}

std::string FormatPartitionAnswer(const PartitionAnswer& answer) {
    std::string out(kMagic);
    out += ' ' + std::to_string(answer.partition) + ' ' + std::to_string(answer.indexedSongs) + '\n';
    for (const PartitionLine& line : answer.lines) {
        if (!line.scaled) {
            out += "v ";
            AppendAlignments(out, line.vote);
            out += '\n';
            continue;
        }
        // The line states one count of realigned sets for all its scales, taken from the first. A
        // scale with fewer is filled up with empty sets and one with more is cut, which keeps the
        // fields in step with that count.
        const size_t voted = line.scales.empty() ? 0 : line.scales[0].realigned.size();
        out += "s " + std::to_string(line.scales.size()) + ' ' + std::to_string(voted);
        for (const matching::ScaleSets& at : line.scales) {
            for (size_t k = 0; k < voted; ++k) {
                out += ' ';
                AppendSet(out, k < at.realigned.size() ? at.realigned[k] : matching::CandidateSet());
            }
            out += ' ';
            AppendAlignments(out, at.votedAlignments);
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
    // What follows the magic begins with a space, so " 3 500" splits into "", "3" and "500". The
    // empty first field proves that the magic ended there: with a further digit attached to it,
    // that field would hold the digit.
    const auto head = Fields(split[0].substr(kMagic.size()));
    uint64_t partition = 0;
    uint64_t songs = 0;
    if (head.size() != 3 || !head[0].empty() || !ParseDecimal(head[1], UINT32_MAX, partition) ||
        !ParseDecimal(head[2], UINT32_MAX, songs)) {
        error = "a partition answer's first line is not \"lumoreco-partition 2 PARTITION SONGS\"";
        return false;
    }
    // Answers carry no number of their own and belong to fingerprints by position, so a missing or
    // extra line would assign them wrongly.
    if (split.size() - 1 != lines) {
        error = std::to_string(split.size() - 1) + " answers to " + std::to_string(lines) + " fingerprints";
        return false;
    }
    answer.partition = static_cast<size_t>(partition);
    answer.indexedSongs = static_cast<size_t>(songs);
    for (size_t n = 1; n < split.size(); ++n) {
        const auto f = Fields(split[n]);
        PartitionLine line;
        size_t at = 1;
        // Stays false for a line that begins with neither letter, which then ends in the error
        // below.
        bool read = false;
        if (f[0] == "v") {
            read = ParseAlignments(f, at, line.vote);
        } else if (f[0] == "s" && f.size() >= 3) {
            line.scaled = true;
            uint64_t scales = 0;
            uint64_t voted = 0;
            read = ParseDecimal(f[1], kMaxPartitionScales, scales) &&
                   ParseDecimal(f[2], kMaxPartitionVoted, voted);
            at = 3;
            for (uint64_t s = 0; read && s < scales; ++s) {
                matching::ScaleSets& sets = line.scales.emplace_back();
                // The loop runs only while read holds, so voted has passed its limit before it
                // sets a size here.
                sets.realigned.resize(static_cast<size_t>(voted));
                for (auto& r : sets.realigned) read = read && ParseSet(f, at, r);
                read = read && ParseAlignments(f, at, sets.votedAlignments);
            }
        }
        // Fields left over after the last list are refused as well, so a wrong count cannot go
        // unnoticed.
        if (!read || at != f.size()) {
            error = "answer " + std::to_string(n) + " is neither \"v ALIGNMENTS\" nor \"s SCALES VOTED ...\"";
            return false;
        }
        answer.lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace lumoreco::server
