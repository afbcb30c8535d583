/*
 * Turns an index file into checked pointers that lookups can follow. Open maps the file and builds
 * the part list from its headers and song tables; Load copies buckets and postings into memory and
 * replaces that list once everything has passed. CheckWords and ReadWords need only the song
 * tables, the descriptor and the name, so both work before Load. Large reads are split into blocks
 * over threads, and the block sums are added, so the order in which threads finish does not change
 * a checksum. Damage and cancellation leave as exceptions.
 */
#include "matching/IndexImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "matching/ContentHash.h"
#include "matching/FingerprintIndex.h"
#include "matching/ParallelChunks.h"

namespace lumoreco::server::matching {

namespace {

// FNV-1a over the values, one after the other.
class Tag {
public:
    // Takes all eight bytes, lowest first, so even a 0 changes the hash and two neighbouring
    // values cannot run together. The order of the Mix calls counts.
    void Mix(uint64_t value) {
        for (int b = 0; b < 8; ++b) {
            hash_ ^= (value >> (8 * b)) & 0xFF;
            hash_ *= 0x100000001B3ULL;
        }
    }
    uint64_t Value() const { return hash_; }

private:
    uint64_t hash_ = 0xCBF29CE484222325ULL;
};

uint64_t Bits(double value) {
    uint64_t bits = 0;
    static_assert(sizeof bits == sizeof value, "a double is 64 bits");
    __builtin_memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A section of count 32-bit values at offset lies inside the file.
bool Inside(uint64_t offset, uint64_t count, uint64_t fileBytes) {
    // offset <= fileBytes is tested before the subtraction, which would otherwise wrap, and the
    // room is divided by 4 because count * 4 could overflow. With 8192 bytes and offset 8188 there
    // is room for one value, so a count of 2 is refused.
    return offset % 4 == 0 && offset >= kIndexHeaderBytes && offset <= fileBytes &&
           count <= (fileBytes - offset) / 4;
}

// Needs count >= 1, which the callers ensure by passing one more than their songs or buckets.
// Equal neighbours are allowed and mean an empty range: 0, 3, 3, 7 with last 7 passes, 0, 5, 3, 7
// does not.
bool Ascending(const uint32_t* values, uint64_t count, uint64_t last) {
    if (values[0] != 0 || values[count - 1] != last) return false;
    for (uint64_t k = 1; k < count; ++k) {
        if (values[k] < values[k - 1]) return false;
    }
    return true;
}

}  // namespace

uint64_t ChecksumFileRange(int fd, uint64_t offset, uint64_t bytes, size_t threads, const std::string& name,
                           const std::atomic<bool>* cancel) {
    // An empty range still counts as one block of no bytes. Load's read counts its blocks in the
    // same way, and the two must stay alike for their sums to agree.
    const uint64_t blocks = bytes == 0 ? 1 : (bytes + kHashBlockBytes - 1) / kHashBlockBytes;
    std::atomic<uint64_t> sum{0};
    ParallelChunks(
        blocks, threads, 4,
        [&](uint64_t first, uint64_t last) {
            std::vector<uint8_t> buffer(kHashBlockBytes);
            uint64_t part = 0;
            for (uint64_t k = first; k < last; ++k) {
                const uint64_t at = k * kHashBlockBytes;
                const size_t n = static_cast<size_t>(std::min<uint64_t>(kHashBlockBytes, bytes - at));
                ReadAt(fd, offset + at, buffer.data(), n, name);
                // The last block may be shorter than the rest. Unsigned addition wraps and ignores
                // order, so the result is the same for any number of threads.
                part += HashBlock(buffer.data(), n, k);
            }
            sum.fetch_add(part, std::memory_order_relaxed);
        },
        cancel);
    return sum.load();
}

uint64_t HeaderChecksum(const uint8_t* header) {
    // Works on a copy because the checksum cannot cover its own field, which is cleared first. The
    // caller must have kIndexHeaderBytes readable at header; the part headers lie in that range
    // and are covered too.
    std::vector<uint8_t> copy(header, header + kIndexHeaderBytes);
    std::memset(copy.data() + offsetof(IndexFileHeader, headerChecksum), 0, sizeof(uint64_t));
    return ChecksumRange(copy.data(), copy.size());
}

uint64_t IndexSettingsTag(const MatcherParams& params, uint64_t subset) {
    // Adding, dropping or reordering a value changes every tag, so existing files stop matching.
    // maxRunShare is left out because only the query check reads it, not the choice of what is
    // indexed.
    Tag tag;
    tag.Mix(subset);
    tag.Mix(kIndexFormatVersion);
    tag.Mix(FingerprintIndex::kMaxWordsPerSong);
    tag.Mix(params.minKeyBits);
    tag.Mix(params.maxKeyBits);
    tag.Mix(Bits(params.bucketPostings));
    tag.Mix(params.maxPostingsPerKey);
    tag.Mix(params.information.skipRepeatedPairs ? 1 : 0);
    tag.Mix(Bits(params.information.minDistinctShare));
    return tag.Value();
}

IndexImage IndexImage::Open(FileDescriptor fd, const std::string& name) {
    IndexImage image;
    const uint64_t size = FileSize(fd.Get());
    const auto damaged = [&](const std::string& what) {
        return IndexFileError(name + " is not a usable index (" + what + ")");
    };
    // Has to come before the mapping is read: the header and its checksum take the first
    // kIndexHeaderBytes for granted.
    if (size < kIndexHeaderBytes) throw damaged("too short");
    image.map_ = Mapping(fd.Get(), 0, static_cast<size_t>(size), false);
    // The descriptor is moved only after the mapping was made from it, and kept because Load and
    // the word checks read through it.
    image.fd_ = std::move(fd);
    image.name_ = name;
    const auto* base = image.map_.Data();
    const auto& header = *reinterpret_cast<const IndexFileHeader*>(base);
    if (header.magic != kIndexMagic) throw damaged("no index mark");
    // Mark, format and length are tested before the checksum, so a file of another format is
    // reported as that and not as a damaged header.
    if (header.version != kIndexFormatVersion) throw damaged("format " + std::to_string(header.version));
    if (header.fileBytes != size) throw damaged("incomplete");
    if (header.headerChecksum != HeaderChecksum(base))
        throw damaged("the header does not match its checksum");
    // Keeps parts[k] inside the header block: (4096 - 128) / 120 leaves room for 33 part headers.
    if (header.partCount > kMaxIndexParts) throw damaged("too many parts");

    const auto* parts = reinterpret_cast<const IndexPartHeader*>(base + sizeof(IndexFileHeader));
    uint64_t songs = 0;
    for (uint32_t k = 0; k < header.partCount; ++k) {
        const IndexPartHeader& h = parts[k];
        // Must precede the shift by keyBits below, which is undefined for 64 or more.
        if (h.keyBits < 1 || h.keyBits > kMaxIndexKeyBits) throw damaged("key width");
        if (h.lowBits > 32) throw damaged("posting width");
        // Every song has a word, every posting names one: both counts are bounded by the words.
        if (h.firstSong != songs || h.wordCount > kMaxPartWords || h.postingCount > h.wordCount ||
            h.songCount > h.wordCount) {
            throw damaged("part counts");
        }
        const uint64_t buckets = (uint64_t{1} << h.keyBits) + 1;
        const PostingPacking packing = PostingPacking::Of(h.lowBits, h.wordCount);
        // The size worked out from the counts must equal the stored one, since Load reserves and
        // reads postingsBytes while lookups find their bits through the packing.
        if (h.postingsBytes != packing.SectionBytes(h.postingCount, buckets - 1))
            throw damaged("posting width");
        // Inside counts 32-bit values: three songs take 3 ids and 4 starts, so 7, and their 64-bit
        // sums take 6. It asks only for alignment to 4, hence the separate test of sumsAt against
        // 8.
        if (!Inside(h.wordsAt, h.wordCount, size) || !Inside(h.songsAt, 2 * h.songCount + 1, size) ||
            !Inside(h.bucketsAt, buckets, size) || !Inside(h.postingsAt, h.postingsBytes / 4, size) ||
            h.sumsAt % 8 != 0 || !Inside(h.sumsAt, 2 * h.songCount, size)) {
            throw damaged("sections");
        }
        songs += h.songCount;
        IndexPart part;
        part.firstSong = h.firstSong;
        part.songCount = h.songCount;
        part.wordCount = h.wordCount;
        part.postingCount = h.postingCount;
        part.keyBits = h.keyBits;
        part.packing = packing;
        part.wordsAt = h.wordsAt;
        // These pointers lead into the mapping and hold only as long as map_ does. buckets and
        // postings stay null until Load.
        part.ids = reinterpret_cast<const uint32_t*>(base + h.songsAt);
        part.starts = part.ids + h.songCount;
        part.sums = reinterpret_cast<const uint64_t*>(base + h.sumsAt);
        if (ChecksumRange(part.ids, (2 * h.songCount + 1) * 4) != h.songsChecksum)
            throw damaged("the songs' table does not match its checksum");
        if (ChecksumRange(part.sums, h.songCount * 8) != h.sumsChecksum)
            throw damaged("the songs' sums do not match their checksum");
        // With the last start equal to wordCount, each song's slice lies inside the words section;
        // the word readers subtract neighbouring starts without testing again.
        if (!Ascending(part.starts, h.songCount + 1, h.wordCount)) throw damaged("song starts");
        image.parts_.push_back(part);
    }
    if (songs != header.songCount) throw damaged("song count");
    return image;
}

void IndexImage::Load(size_t threads, bool trusted, bool privateFile, const std::atomic<bool>* cancel) {
    // A second call does nothing, so pointers handed out after the first stay valid.
    if (loaded_) return;
    const auto stopIfCancelled = [&] {
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw IndexBuildCancelled();
    };
    const auto damaged = [&](const std::string& what) {
        return IndexFileError(name_ + " is not a usable index (" + what + ")");
    };
    const auto* heads = reinterpret_cast<const IndexPartHeader*>(map_.Data() + sizeof(IndexFileHeader));
    // One block holds all parts, each part's buckets followed by its postings. The sizes added
    // here must match the steps by which lookup advances below.
    uint64_t lookupBytes = 0;
    for (const IndexPart& part : parts_)
        lookupBytes += 4 * ((uint64_t{1} << part.keyBits) + 1) + heads[&part - parts_.data()].postingsBytes;
    LargePageMemory memory(static_cast<size_t>(lookupBytes));
    uint8_t* lookup = memory.Data();
    // A section read in blocks of the checksum's, each block hashed as it arrives.
    const auto read = [&](uint64_t at, uint64_t bytes, uint8_t* into) {
        const uint64_t blocks = bytes == 0 ? 1 : (bytes + kHashBlockBytes - 1) / kHashBlockBytes;
        std::atomic<uint64_t> sum{0};
        auto* to = reinterpret_cast<uint8_t*>(into);
        ParallelChunks(
            blocks, threads, 4,
            [&](uint64_t first, uint64_t last) {
                uint64_t part = 0;
                for (uint64_t k = first; k < last; ++k) {
                    const uint64_t from = k * kHashBlockBytes;
                    const size_t n = static_cast<size_t>(std::min<uint64_t>(kHashBlockBytes, bytes - from));
                    ReadAt(fd_.Get(), at + from, to + from, n, name_);
                    // For a trusted file the sum stays 0 and is not compared.
                    if (!trusted) part += HashBlock(to + from, n, k);
                }
                sum.fetch_add(part, std::memory_order_relaxed);
            },
            cancel);
        // A cancelled run may leave blocks unread, so this throws before the partial bytes or sum
        // can be used.
        stopIfCancelled();
        return sum.load();
    };
    // Filled as a copy: if a check throws, parts_ keeps its null pointers and Loaded() stays
    // false.
    std::vector<IndexPart> parts = parts_;
    for (size_t k = 0; k < parts.size(); ++k) {
        const IndexPartHeader& h = heads[k];
        IndexPart& part = parts[k];
        const uint64_t buckets = (uint64_t{1} << h.keyBits) + 1;
        const uint64_t bucketsSum = read(h.bucketsAt, buckets * 4, lookup);
        part.buckets = reinterpret_cast<const uint32_t*>(lookup);
        lookup += buckets * 4;
        const uint64_t postingsSum = read(h.postingsAt, h.postingsBytes, lookup);
        part.postings = lookup;
        lookup += h.postingsBytes;
        if (!trusted) {
            if (bucketsSum != h.bucketsChecksum) throw damaged("the buckets do not match their checksum");
            if (postingsSum != h.postingsChecksum) throw damaged("the postings do not match their checksum");
            // Makes each pair of neighbouring starts a valid range of postings. With keyBits 1
            // there are three starts, such as 0, 4, 9 for 9 postings.
            if (!Ascending(part.buckets, buckets, h.postingCount)) throw damaged("buckets");
        }
        // Only the copied sections are given up, after their checks; the words stay, as ReadWords
        // still takes them from the file.
        if (privateFile) {
            DiscardRange(fd_.Get(), h.bucketsAt, buckets * 4);
            DiscardRange(fd_.Get(), h.postingsAt, h.postingsBytes);
        }
    }
    memory.Settle(static_cast<size_t>(lookupBytes));
    // The new parts point into this memory, so the image has to own it from here on. loaded_ is
    // set last, when nothing can fail any more.
    lookupData_ = std::move(memory);
    parts_ = std::move(parts);
    loaded_ = true;
}

void IndexImage::CheckWords(size_t threads, const std::atomic<bool>* cancel) const {
    for (const IndexPart& part : parts_) {
        CheckPartWords(part, threads, cancel);
        // A cancelled check returns without an error, having seen only some songs; without this
        // throw it would look like a pass.
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) throw IndexBuildCancelled();
    }
}

void IndexImage::CheckPartWords(const IndexPart& part, size_t threads,
                                const std::atomic<bool>* cancel) const {
    constexpr uint64_t kSongsPerChunk = 2048;  // about 8 MB of words
    // Rounded up: 5000 songs make chunks of 2048, 2048 and 904, and a part without songs makes
    // none.
    const uint64_t chunks = (part.songCount + kSongsPerChunk - 1) / kSongsPerChunk;
    ParallelChunks(
        chunks, threads, 1,
        [&](uint64_t first, uint64_t last) {
            std::vector<uint32_t> words;
            for (uint64_t c = first; c < last; ++c) {
                const uint64_t a = c * kSongsPerChunk;
                const uint64_t b = std::min(part.songCount, a + kSongsPerChunk);
                // One read covers the whole chunk. b may equal songCount, where the extra last
                // start gives the end.
                words.resize(part.starts[b] - part.starts[a]);
                // Widened before the multiplication: a start of 2^30 times 4 would wrap to 0 in 32
                // bits.
                ReadAt(fd_.Get(), part.wordsAt + uint64_t{part.starts[a]} * 4, words.data(), words.size() * 4,
                       name_);
                for (uint64_t s = a; s < b; ++s) {
                    const uint32_t* song = words.data() + (part.starts[s] - part.starts[a]);
                    // s counts from the part's first song, not the catalogue's, because the stored
                    // sum is seeded with that slot.
                    if (SongWordsSum(song, part.starts[s + 1] - part.starts[s], s) != part.sums[s])
                        throw IndexFileError(
                            name_ + " is not a usable index (a song's words do not match their sum)");
                }
            }
        },
        cancel);
}

void IndexImage::ReadWords(const IndexPart& part, uint64_t first, size_t count, uint32_t* out) const {
    const uint32_t* const end = part.starts + part.songCount;
    // The search finds the song's slot, which the sum needs. With starts 0, 300, 700, first 300
    // and count 400 give slot 1, while count 200 is refused. Comparing *at with the full first
    // also refuses a value the cast cut short, such as 2^32 + 300.
    const uint32_t* at = std::lower_bound(part.starts, end, static_cast<uint32_t>(first));
    if (at == end || *at != first || at[1] - at[0] != count)
        throw IndexFileError(name_ + ": words asked for that are not one song's");
    // out needs room for count words and is filled before the sum is checked, so after a throw its
    // contents must not be used.
    ReadAt(fd_.Get(), part.wordsAt + first * 4, out, count * 4, name_);
    const auto slot = static_cast<uint64_t>(at - part.starts);
    if (SongWordsSum(out, count, slot) != part.sums[slot])
        throw IndexFileError(name_ + " is not a usable index (a song's words do not match their sum)");
}

}  // namespace lumoreco::server::matching
