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
    const auto sum = [&](uint64_t at, uint64_t count, uint64_t& checksum) {
        if (count > file.size() / 4 || at > file.size() - 4 * count) return;
        checksum = ChecksumRange(bytes + at, 4 * count);
    };
    for (uint32_t k = 0; k < header.partCount && k < kMaxIndexParts; ++k) {
        IndexPartHeader part;
        uint8_t* at = bytes + sizeof header + k * sizeof part;
        std::memcpy(&part, at, sizeof part);
        sum(part.wordsAt, part.wordCount, part.wordsChecksum);
        sum(part.songsAt, 2 * part.songCount + 1, part.songsChecksum);
        if (part.keyBits < 32) sum(part.bucketsAt, (uint64_t{1} << part.keyBits) + 1, part.bucketsChecksum);
        sum(part.postingsAt, part.postingCount, part.postingsChecksum);
        std::memcpy(at, &part, sizeof part);
    }
    header.headerChecksum = 0;
    std::memcpy(bytes, &header, sizeof header);
    header.headerChecksum = HeaderChecksum(bytes);
    std::memcpy(bytes, &header, sizeof header);
}

}  // namespace lumoreco::testkit

#endif
