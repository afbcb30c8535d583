// Arbitrary texts through both readers of the partition wire: a partition reads what a front
// sent it, a front reads what a partition answered. The first byte chooses the reader and the
// number of lines expected. Whatever comes in, a text that is read is written back the same way
// and reads back to the same values: nothing is half understood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "wire/PartitionWire.h"

namespace {

// Compares the stored bytes, not the values, so it is stricter than ==: 0.0 and -0.0 count as
// different, while a NaN equals another with the same bits. A sign lost between writing and
// reading would therefore show.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameSet(const lumoreco::server::matching::CandidateSet& a,
             const lumoreco::server::matching::CandidateSet& b) {
    // The fields of best are compared even when any is false on both sides, so whatever a reader
    // leaves in an empty set must also come out the same twice.
    return a.any == b.any && a.best.songId == b.best.songId && a.best.offset == b.best.offset &&
           a.best.shortSong == b.best.shortSong && SameBits(a.best.bitErrorRate, b.best.bitErrorRate) &&
           SameBits(a.best.offAlignmentRate, b.best.offAlignmentRate) &&
           SameBits(a.otherSongRate, b.otherSongRate) &&
           a.best.blockRates.size() == b.best.blockRates.size() &&
           // An empty vector's data() may be null, which memcmp must not be given.
           (a.best.blockRates.empty() || std::memcmp(a.best.blockRates.data(), b.best.blockRates.data(),
                                                     a.best.blockRates.size() * sizeof(float)) == 0);
}

// Every set of a line, in the order they travel.
std::vector<const lumoreco::server::matching::CandidateSet*> SetsOf(
    const lumoreco::server::PartitionLine& line) {
    // The pointers lead into the line passed in, so the result is good only while that line lives
    // and its vectors keep their size.
    std::vector<const lumoreco::server::matching::CandidateSet*> sets;
    for (const auto& at : line.scales) {
        for (const auto& r : at.realigned) sets.push_back(&r);
    }
    return sets;
}

// Every list of scored alignments of a line, in the order they travel.
std::vector<const std::vector<lumoreco::server::matching::ScoredAlignment>*> AlignmentsOf(
    const lumoreco::server::PartitionLine& line) {
    std::vector<const std::vector<lumoreco::server::matching::ScoredAlignment>*> lists;
    // The plain vote list counts only for a line that is not scaled. An unscaled line with two
    // scales would give three lists, as would a scaled one with three, so the number of lists does
    // not tell the two kinds apart; the caller compares scaled itself.
    if (!line.scaled) lists.push_back(&line.vote);
    for (const auto& at : line.scales) lists.push_back(&at.votedAlignments);
    return lists;
}

bool SameAlignments(const std::vector<lumoreco::server::matching::ScoredAlignment>& a,
                    const std::vector<lumoreco::server::matching::ScoredAlignment>& b) {
    // Equal sizes first: the loops below index b with positions taken from a.
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].votes != b[k].votes || a[k].songId != b[k].songId || a[k].at != b[k].at ||
            a[k].songs.size() != b[k].songs.size())
            return false;
        for (size_t n = 0; n < a[k].songs.size(); ++n) {
            const auto& x = a[k].songs[n];
            const auto& y = b[k].songs[n];
            if (x.songId != y.songId || x.offset != y.offset || !SameBits(x.rate, y.rate) ||
                x.overlapWords != y.overlapWords || x.shortSong != y.shortSong || x.measured != y.measured ||
                !SameBits(x.offAlignmentRate, y.offAlignmentRate) ||
                x.blockRates.size() != y.blockRates.size() ||
                (!x.blockRates.empty() && std::memcmp(x.blockRates.data(), y.blockRates.data(),
                                                      x.blockRates.size() * sizeof(float)) != 0))
                return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumoreco::server;
    // Without a first byte there is no choice to read, and size - 1 would wrap around.
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The low four bits give 0 to 15 lines and the top bit picks the reader: 0x83 reads an answer
    // of three lines, 0x03 a request with up to three.
    const size_t lines = choice & 0x0F;
    std::string error;
    if ((choice & 0x80) == 0) {
        std::vector<PartitionQuery> queries;
        if (!ParsePartitionRequest(text, lines, queries, error)) {
            if (error.empty()) std::abort();
            return 0;
        }
        // A request may hold fewer queries than lines, whereas an answer must match the number
        // exactly.
        if (queries.size() > lines) std::abort();
        for (const PartitionQuery& q : queries) {
            if (q.words.size() > lumoreco::common::kFingerprintWords || q.voted.size() > kMaxPartitionVoted)
                std::abort();
        }
        // Requests are held to the same bytes, not just the same values, so the reader has to
        // refuse any second spelling of a value that the writer would put differently.
        if (FormatPartitionRequest(queries) != text) std::abort();
        return 0;
    }
    PartitionAnswer answer;
    if (!ParsePartitionAnswer(text, lines, answer, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (answer.lines.size() != lines) std::abort();
    for (const PartitionLine& line : answer.lines) {
        if (line.scales.size() > kMaxPartitionScales) std::abort();
        for (const auto* set : SetsOf(line)) {
            if (set->best.blockRates.size() > kMaxPartitionBlocks) std::abort();
            for (const double rate :
                 {set->best.bitErrorRate, set->best.offAlignmentRate, set->otherSongRate}) {
                // Written as a negated range so that a NaN, for which both comparisons are false,
                // aborts too.
                if (!(rate >= 0.0 && rate <= 1.0)) std::abort();
            }
            for (const float rate : set->best.blockRates) {
                if (!(rate >= 0.0f && rate <= 1.0f)) std::abort();
            }
        }
        for (const auto* list : AlignmentsOf(line)) {
            if (list->size() > kMaxPartitionAlignments) std::abort();
            for (const auto& a : *list) {
                if (a.songs.size() > lumoreco::server::matching::kSongsPerAlignment) std::abort();
                for (const auto& song : a.songs) {
                    if (!(song.rate >= 0.0 && song.rate <= 1.0) ||
                        song.blockRates.size() > kMaxPartitionBlocks)
                        std::abort();
                }
            }
        }
    }
    PartitionAnswer again;
    // Unlike a request, an answer need not be written back byte for byte. What the writer makes of
    // it must be accepted for the same number of lines and give equal values.
    if (!ParsePartitionAnswer(FormatPartitionAnswer(answer), lines, again, error)) std::abort();
    if (again.partition != answer.partition || again.indexedSongs != answer.indexedSongs) std::abort();
    for (size_t n = 0; n < lines; ++n) {
        const auto a = SetsOf(answer.lines[n]);
        const auto b = SetsOf(again.lines[n]);
        // The sizes must agree before the loop below pairs the sets by position, since it indexes
        // b up to the size of a.
        if (answer.lines[n].scaled != again.lines[n].scaled || a.size() != b.size()) std::abort();
        for (size_t k = 0; k < a.size(); ++k) {
            if (!SameSet(*a[k], *b[k])) std::abort();
        }
        const auto x = AlignmentsOf(answer.lines[n]);
        const auto y = AlignmentsOf(again.lines[n]);
        if (x.size() != y.size()) std::abort();
        for (size_t k = 0; k < x.size(); ++k) {
            if (!SameAlignments(*x[k], *y[k])) std::abort();
        }
    }
    return 0;
}
