// An index file's bytes made consistent again after a test or fuzzer changed them: every
// section's checksum and the header's recomputed, so that what lies behind the checksums (the
// bounds and order checks) is reached, as it is by a file whose maker chose its bytes.
#ifndef LUMORECO_TESTS_SERVER_INDEX_FILE_BYTES_H
#define LUMORECO_TESTS_SERVER_INDEX_FILE_BYTES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "matching/ContentHash.h"
#include "matching/IndexImage.h"
#include "matching/IndexLayout.h"

namespace lumoreco::testkit {

template <typename Byte>
void ResealIndexFile(std::vector<Byte>& file) {
    using namespace server::matching;
    if (file.size() < kIndexHeaderBytes) return;
    auto* bytes = reinterpret_cast<uint8_t*>(file.data());
    IndexFileHeader header;
    std::memcpy(&header, bytes, sizeof header);
    const auto inside = [&](uint64_t at, uint64_t count) {
        return count <= file.size() / 4 && at <= file.size() - 4 * count;
    };
    const auto sum = [&](uint64_t at, uint64_t count, uint64_t& checksum) {
        if (inside(at, count)) checksum = ChecksumRange(bytes + at, 4 * count);
    };
    for (uint32_t k = 0; k < header.partCount && k < kMaxIndexParts; ++k) {
        IndexPartHeader part;
        uint8_t* at = bytes + sizeof header + k * sizeof part;
        std::memcpy(&part, at, sizeof part);
        // Each song's sum of the words its starts give it, where they lie in the file.
        if (part.songCount <= file.size() / 8 && inside(part.songsAt, 2 * part.songCount + 1) &&
            inside(part.sumsAt, 2 * part.songCount) && part.sumsAt % 8 == 0 && part.songsAt % 4 == 0) {
            const auto* starts = reinterpret_cast<const uint32_t*>(bytes + part.songsAt) + part.songCount;
            auto* sums = reinterpret_cast<uint64_t*>(bytes + part.sumsAt);
            for (uint64_t s = 0; s < part.songCount; ++s) {
                const uint64_t from = part.wordsAt + uint64_t{starts[s]} * 4;
                if (starts[s + 1] < starts[s] || part.wordsAt % 4 != 0 ||
                    !inside(from, uint64_t{starts[s + 1]} - starts[s]))
                    continue;
                sums[s] = SongWordsSum(reinterpret_cast<const uint32_t*>(bytes + from),
                                       starts[s + 1] - starts[s], s);
            }
        }
        sum(part.songsAt, 2 * part.songCount + 1, part.songsChecksum);
        if (part.keyBits < 32) sum(part.bucketsAt, (uint64_t{1} << part.keyBits) + 1, part.bucketsChecksum);
        sum(part.postingsAt, part.postingsBytes / 4, part.postingsChecksum);
        sum(part.sumsAt, 2 * part.songCount, part.sumsChecksum);
        std::memcpy(at, &part, sizeof part);
    }
    header.headerChecksum = 0;
    std::memcpy(bytes, &header, sizeof header);
    header.headerChecksum = HeaderChecksum(bytes);
    std::memcpy(bytes, &header, sizeof header);
}

}  // namespace lumoreco::testkit

#endif
