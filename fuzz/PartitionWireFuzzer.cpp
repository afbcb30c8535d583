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
    return a.any == b.any && a.best.songId == b.best.songId && a.best.shortSong == b.best.shortSong &&
           SameBits(a.best.bitErrorRate, b.best.bitErrorRate) &&
           SameBits(a.best.offAlignmentRate, b.best.offAlignmentRate) &&
           SameBits(a.otherSongRate, b.otherSongRate) &&
           a.best.blockRates.size() == b.best.blockRates.size() &&
           // An empty vector's data() may be null, which memcmp must not be given.
           (a.best.blockRates.empty() || std::memcmp(a.best.blockRates.data(), b.best.blockRates.data(),
                                                     a.best.blockRates.size() * sizeof(float)) == 0);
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
        std::vector<std::vector<uint32_t>> fingerprints;
        if (!ParsePartitionRequest(text, lines, fingerprints, error)) {
            if (error.empty()) std::abort();
            return 0;
        }
        if (fingerprints.size() > lines) std::abort();
        for (const auto& words : fingerprints) {
            if (words.size() > kMaxPartitionWords) std::abort();
        }
        if (FormatPartitionRequest(fingerprints) != text) std::abort();
        return 0;
    }
    PartitionAnswer answer;
    if (!ParsePartitionAnswer(text, lines, answer, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (answer.matches.size() != lines) std::abort();
    for (const PartitionMatch& m : answer.matches) {
        if (m.matched && !(m.bitErrorRate >= 0.0 && m.bitErrorRate <= 1.0)) std::abort();
        for (const auto* set : {&m.stages.first, &m.stages.last}) {
            if (set->best.blockRates.size() > kMaxPartitionBlocks) std::abort();
            for (const float rate : set->best.blockRates) {
                if (!(rate >= 0.0f && rate <= 1.0f)) std::abort();
            }
        }
    }
    PartitionAnswer again;
    if (!ParsePartitionAnswer(FormatPartitionAnswer(answer), lines, again, error)) std::abort();
    if (again.partition != answer.partition || again.indexedSongs != answer.indexedSongs) std::abort();
    for (size_t n = 0; n < lines; ++n) {
        const PartitionMatch& a = answer.matches[n];
        const PartitionMatch& b = again.matches[n];
        if (a.matched != b.matched || a.songId != b.songId ||
            std::memcmp(&a.bitErrorRate, &b.bitErrorRate, sizeof a.bitErrorRate) != 0) {
            std::abort();
        }
        if (a.staged != b.staged || !SameSet(a.stages.first, b.stages.first) ||
            !SameSet(a.stages.last, b.stages.last)) {
            std::abort();
        }
    }
    return 0;
}
