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

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameSet(const lumoreco::server::matching::CandidateSet& a,
             const lumoreco::server::matching::CandidateSet& b) {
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
    std::vector<const lumoreco::server::matching::CandidateSet*> sets;
    if (!line.scaled) sets.push_back(&line.vote);
    for (const auto& at : line.scales) {
        for (const auto& r : at.realigned) sets.push_back(&r);
        sets.push_back(&at.voted);
    }
    return sets;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumoreco::server;
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t lines = choice & 0x0F;
    std::string error;
    if ((choice & 0x80) == 0) {
        std::vector<PartitionQuery> queries;
        if (!ParsePartitionRequest(text, lines, queries, error)) {
            if (error.empty()) std::abort();
            return 0;
        }
        if (queries.size() > lines) std::abort();
        for (const PartitionQuery& q : queries) {
            if (q.words.size() > kMaxPartitionWords || q.voted.size() > kMaxPartitionVoted) std::abort();
        }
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
                if (!(rate >= 0.0 && rate <= 1.0)) std::abort();
            }
            for (const float rate : set->best.blockRates) {
                if (!(rate >= 0.0f && rate <= 1.0f)) std::abort();
            }
        }
    }
    PartitionAnswer again;
    if (!ParsePartitionAnswer(FormatPartitionAnswer(answer), lines, again, error)) std::abort();
    if (again.partition != answer.partition || again.indexedSongs != answer.indexedSongs) std::abort();
    for (size_t n = 0; n < lines; ++n) {
        const auto a = SetsOf(answer.lines[n]);
        const auto b = SetsOf(again.lines[n]);
        if (answer.lines[n].scaled != again.lines[n].scaled || a.size() != b.size()) std::abort();
        for (size_t k = 0; k < a.size(); ++k) {
            if (!SameSet(*a[k], *b[k])) std::abort();
        }
    }
    return 0;
}
