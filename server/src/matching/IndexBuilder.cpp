#include "matching/IndexBuilder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "matching/IndexImage.h"
#include "matching/InformationRule.h"
#include "matching/PackedPostings.h"
#include "matching/ParallelChunks.h"

namespace lumoreco::server::matching {

namespace {

constexpr size_t kBufferWords = size_t{1} << 18;
constexpr uint32_t kDroppedBucket = UINT32_MAX;
constexpr uint64_t kSongsPerChunk = 2048;  // about 8 MB of words
constexpr uint64_t kBucketsPerChunk = 1 << 16;
constexpr uint64_t kWindowPostings = uint64_t{1} << 30;  // 4 GiB of postings

}  // namespace

namespace {

// Temporary files of a build of file are named file + kTemporaryMark + the builder's process id
// + "." + six random characters (mkostemp's).
constexpr const char* kTemporaryMark = ".new.";

// The process id of a temporary file's name, which begins with prefix; 0 when it is not one.
pid_t TemporaryFileOwner(const std::string& name, const std::string& prefix) {
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    pid_t pid = 0;
    size_t at = prefix.size();
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' && pid < 100000000; ++at)
        pid = pid * 10 + (name[at] - '0');
    if (at == prefix.size() || (at < name.size() && name[at] != '.')) return 0;
    return pid;
}

bool ProcessRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

size_t RemoveLeftoverIndexFiles(const std::string& file) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, std::max<size_t>(slash, 1));
    const std::string prefix = (slash == std::string::npos ? file : file.substr(slash + 1)) + kTemporaryMark;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    DIR* listing = ::fdopendir(dir);
    if (listing == nullptr) {
        ::close(dir);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const pid_t owner = TemporaryFileOwner(name, prefix);
        // A build that runs now (another server's on the same catalogue) keeps its file.
        if (owner <= 0 || owner == ::getpid() || ProcessRuns(owner)) continue;
        // Only a regular file of its own name: never what a link points to (unlinking a name
        // removes that name, whatever it has become since).
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    }
    ::closedir(listing);
    return removed;
}

unsigned ChooseKeyBits(uint64_t postings, const MatcherParams& params) {
    const unsigned lo = std::clamp(params.minKeyBits, 1u, kMaxIndexKeyBits);
    const unsigned hi = std::clamp(params.maxKeyBits, lo, kMaxIndexKeyBits);
    const double buckets = static_cast<double>(postings) / std::max(1.0, params.bucketPostings);
    if (buckets <= 1) return lo;
    return std::clamp(static_cast<unsigned>(std::floor(std::log2(buckets))), lo, hi);
}

IndexBuilder::IndexBuilder(const MatcherParams& params, IndexStorage storage)
    : params_(params), storage_(std::move(storage)) {
    if (storage_.file.empty()) {
        name_ = "the in-memory index";
        fd_ = CreateAnonymousFile("lumoreco-index");
    } else {
        name_ = storage_.file;
        RemoveLeftoverIndexFiles(storage_.file);
        // Named for this process, so that servers sharing a catalogue never write one file, and
        // that leftovers of killed builds are known as such.
        fd_ =
            CreateExclusiveFile(storage_.file + kTemporaryMark + std::to_string(::getpid()) + ".", tempPath_);
    }
    const std::vector<uint8_t> header(kIndexHeaderBytes, 0);
    WriteAll(fd_.Get(), header.data(), header.size(), name_);
    written_ = kIndexHeaderBytes;
    buffer_.reserve(kBufferWords);
}

IndexBuilder::~IndexBuilder() {
    // A file that was never finished is not left behind.
    if (!tempPath_.empty() && fd_.Get() >= 0) ::unlink(tempPath_.c_str());
}

void IndexBuilder::ThrowIfCancelled() const {
    if (storage_.cancel != nullptr && storage_.cancel->load(std::memory_order_relaxed))
        throw IndexBuildCancelled();
}

void IndexBuilder::Flush() {
    WriteAll(fd_.Get(), buffer_.data(), buffer_.size() * 4, name_);
    written_ += buffer_.size() * 4;
    buffer_.clear();
}

void IndexBuilder::Add(uint32_t songId, const uint32_t* words, size_t count) {
    ThrowIfCancelled();
    if (parts_.empty() || parts_.back().header.wordCount + count > storage_.maxPartWords) {
        if (parts_.size() == kMaxIndexParts) throw IndexFileError(name_ + ": too many songs for one index");
        // Every part's words begin on a section boundary.
        Flush();
        const uint64_t start = AlignSection(written_);
        const std::vector<uint8_t> pad(start - written_, 0);
        WriteAll(fd_.Get(), pad.data(), pad.size(), name_);
        written_ = start;
        OpenPart part;
        part.header.firstSong = songCount_;
        part.header.wordsAt = start;
        parts_.push_back(std::move(part));
    }
    OpenPart& part = parts_.back();
    // Counted and summed here, where the words are at hand, rather than read back for it.
    for (size_t i = 0; i < count; ++i) part.voting += VotingWord(words, i, params_.information) ? 1 : 0;
    part.sums.push_back(SongWordsSum(words, count, part.header.songCount));
    part.ids.push_back(songId);
    part.starts.push_back(static_cast<uint32_t>(part.header.wordCount));
    part.header.wordCount += count;
    ++part.header.songCount;
    ++songCount_;
    buffer_.insert(buffer_.end(), words, words + count);
    if (buffer_.size() >= kBufferWords) Flush();
}

void IndexBuilder::FinishPart(OpenPart& part, uint64_t& fileEnd) {
    IndexPartHeader& h = part.header;
    part.starts.push_back(static_cast<uint32_t>(h.wordCount));
    const std::vector<uint32_t>& starts = part.starts;

    h.songsAt = fileEnd;
    {
        std::vector<uint32_t> table(part.ids);
        table.insert(table.end(), starts.begin(), starts.end());
        WriteAt(fd_.Get(), h.songsAt, table.data(), table.size() * 4, name_);
        h.songsChecksum = ChecksumRange(table.data(), table.size() * 4);
        fileEnd = AlignSection(h.songsAt + table.size() * 4);
    }

    // The words are read back in chunks of songs rather than mapped, so that a build of millions
    // of songs keeps only a few chunks resident.
    const auto& info = params_.information;
    const auto forEachSong = [&](const auto& fn) {
        ParallelChunks(
            h.songCount, storage_.threads, kSongsPerChunk,
            [&](uint64_t a, uint64_t b) {
                std::vector<uint32_t> chunk(starts[b] - starts[a]);
                ReadAt(fd_.Get(), h.wordsAt + uint64_t{starts[a]} * 4, chunk.data(), chunk.size() * 4, name_);
                for (uint64_t s = a; s < b; ++s)
                    fn(s, chunk.data() + (starts[s] - starts[a]), size_t{starts[s + 1] - starts[s]});
            },
            storage_.cancel);
        ThrowIfCancelled();
    };
    // Every voting word's key and position, handed to group(keys, ats, count) in groups: the
    // entries the keys name in the tables a pass reads and writes at random are asked of the
    // memory for the whole group before any is used, since a thread that waits for one at a
    // time spends its time waiting.
    constexpr size_t kGroup = 32;
    const auto forEachKeyInGroups = [&](unsigned keyShift, const auto& group) {
        forEachSong([&](uint64_t s, const uint32_t* song, size_t n) {
            uint32_t keys[kGroup];
            uint32_t ats[kGroup];
            size_t m = 0;
            for (size_t i = 0; i < n; ++i) {
                if (!VotingWord(song, i, info)) continue;
                keys[m] = song[i] >> keyShift;
                ats[m] = starts[s] + static_cast<uint32_t>(i);
                if (++m == kGroup) {
                    group(keys, ats, m);
                    m = 0;
                }
            }
            group(keys, ats, m);
        });
    };

    // The voting words were counted and every song's words summed as they came.
    h.keyBits = ChooseKeyBits(part.voting, params_);
    const std::vector<uint64_t>& sums = part.sums;
    const unsigned shift = 32 - h.keyBits;
    const size_t bucketCount = size_t{1} << h.keyBits;

    // The counts, then the cursors, of every bucket: read and written at random by every
    // thread, so they live in large pages.
    LargePageMemory cursorMemory(bucketCount * sizeof(std::atomic<uint32_t>));
    std::atomic<uint32_t>* cursor = new (cursorMemory.Data()) std::atomic<uint32_t>[bucketCount]();
    forEachKeyInGroups(shift, [&](const uint32_t* keys, const uint32_t*, size_t m) {
        for (size_t j = 0; j < m; ++j) __builtin_prefetch(&cursor[keys[j]], 1);
        for (size_t j = 0; j < m; ++j) cursor[keys[j]].fetch_add(1, std::memory_order_relaxed);
    });
    // Bucket starts; a key of too many postings keeps none.
    std::vector<uint32_t> buckets(bucketCount + 1);
    uint64_t total = 0;
    for (size_t k = 0; k < bucketCount; ++k) {
        buckets[k] = static_cast<uint32_t>(total);
        const uint32_t n = cursor[k].load(std::memory_order_relaxed);
        if (n > params_.maxPostingsPerKey) {
            cursor[k].store(kDroppedBucket, std::memory_order_relaxed);
        } else {
            cursor[k].store(static_cast<uint32_t>(total), std::memory_order_relaxed);
            total += n;
        }
    }
    buckets[bucketCount] = static_cast<uint32_t>(total);
    h.postingCount = total;
    h.bucketsAt = fileEnd;
    WriteAt(fd_.Get(), h.bucketsAt, buckets.data(), buckets.size() * 4, name_);
    h.bucketsChecksum = ChecksumRange(buckets.data(), buckets.size() * 4);
    fileEnd = AlignSection(h.bucketsAt + buckets.size() * 4);
    const PostingPacking packing = PostingPacking::For(h.wordCount, total, bucketCount);
    h.lowBits = packing.lowBits;
    h.postingsBytes = packing.SectionBytes(total, bucketCount);
    h.postingsAt = fileEnd;
    fileEnd = AlignSection(h.postingsAt + h.postingsBytes);
    ResizeFile(fd_.Get(), fileEnd, name_);
    // The packed words that two ranges of buckets packed apart share: or-ed together and
    // written once every range is in.
    std::vector<std::pair<uint64_t, uint64_t>> sharedWords;
    std::mutex sharedMutex;
    // Packs buckets [a, b) of the part from positions (posting j of the part at positions[j -
    // base]) and writes the words they alone cover.
    const auto packRange = [&](uint64_t a, uint64_t b, const uint32_t* positions, uint32_t base) {
        const uint64_t bitA = packing.BucketBit(a, buckets[a]);
        const uint64_t bitB = packing.BucketBit(b, buckets[b]);
        if (bitA == bitB) return;
        const uint64_t wordA = bitA >> 6, wordB = (bitB - 1) >> 6;
        std::vector<uint64_t> packed(wordB - wordA + 2);
        for (uint64_t k = a; k < b; ++k)
            PackBucket(packed.data(), wordA, packing, packing.BucketBit(k, buckets[k]),
                       positions + (buckets[k] - base), buckets[k + 1] - buckets[k]);
        if (wordB > wordA + 1)
            WriteAt(fd_.Get(), h.postingsAt + (wordA + 1) * 8, packed.data() + 1, (wordB - wordA - 1) * 8,
                    name_);
        std::lock_guard<std::mutex> lock(sharedMutex);
        sharedWords.emplace_back(wordA, packed[0]);
        if (wordB != wordA) sharedWords.emplace_back(wordB, packed[wordB - wordA]);
    };
    // The postings are placed in memory of large pages a window of buckets at a time, then
    // packed and written out, so a build holds at most a window's postings however large the part.
    for (size_t k0 = 0; k0 < bucketCount;) {
        size_t k1 = k0 + 1;
        while (k1 < bucketCount && buckets[k1 + 1] - buckets[k0] <= kWindowPostings) ++k1;
        const uint32_t base = buckets[k0];
        const uint64_t count = buckets[k1] - base;
        const LargePageMemory window(std::max<uint64_t>(count, 1) * 4);
        // Posting j of the part is windowPostings[j - base].
        auto* windowPostings = reinterpret_cast<uint32_t*>(window.Data());
        if (count > 0) {
            // Two stages a group: the cursors, then the places they give, are asked of the
            // memory before any is used.
            forEachKeyInGroups(shift, [&](const uint32_t* keys, const uint32_t* ats, size_t m) {
                uint32_t* into[kGroup];
                for (size_t j = 0; j < m; ++j) __builtin_prefetch(&cursor[keys[j]], 1);
                for (size_t j = 0; j < m; ++j) {
                    into[j] = nullptr;
                    if (keys[j] < k0 || keys[j] >= k1) continue;
                    std::atomic<uint32_t>& c = cursor[keys[j]];
                    if (c.load(std::memory_order_relaxed) == kDroppedBucket) continue;
                    into[j] = windowPostings + (c.fetch_add(1, std::memory_order_relaxed) - base);
                    __builtin_prefetch(into[j], 1);
                }
                for (size_t j = 0; j < m; ++j)
                    if (into[j] != nullptr) *into[j] = ats[j];
            });
        }
        // Threads placed a bucket's postings in any order; sorted, the file is the same every
        // time (and packing needs them ascending).
        ParallelChunks(
            k1 - k0, storage_.threads, kBucketsPerChunk,
            [&](uint64_t a, uint64_t b) {
                for (uint64_t k = k0 + a; k < k0 + b; ++k) {
                    std::sort(windowPostings + (buckets[k] - base), windowPostings + (buckets[k + 1] - base));
                }
                packRange(k0 + a, k0 + b, windowPostings, base);
            },
            storage_.cancel);
        ThrowIfCancelled();
        k0 = k1;
    }
    std::sort(sharedWords.begin(), sharedWords.end());
    for (size_t k = 0; k < sharedWords.size();) {
        uint64_t value = 0;
        size_t e = k;
        for (; e < sharedWords.size() && sharedWords[e].first == sharedWords[k].first; ++e)
            value |= sharedWords[e].second;
        WriteAt(fd_.Get(), h.postingsAt + sharedWords[k].first * 8, &value, sizeof value, name_);
        k = e;
    }

    h.sumsAt = fileEnd;
    WriteAt(fd_.Get(), h.sumsAt, sums.data(), sums.size() * 8, name_);
    h.sumsChecksum = ChecksumRange(sums.data(), sums.size() * 8);
    fileEnd = AlignSection(h.sumsAt + sums.size() * 8);
}

FileDescriptor IndexBuilder::Finish() {
    Flush();
    uint64_t fileEnd = AlignSection(written_);
    for (OpenPart& part : parts_) FinishPart(part, fileEnd);
    ResizeFile(fd_.Get(), fileEnd, name_);
    // The postings were written a window at a time; their checksum is read back, from the
    // file cache.
    for (OpenPart& part : parts_) {
        IndexPartHeader& h = part.header;
        h.postingsChecksum = ChecksumFileRange(fd_.Get(), h.postingsAt, h.postingsBytes, storage_.threads,
                                               name_, storage_.cancel);
        ThrowIfCancelled();
    }

    std::vector<uint8_t> header(kIndexHeaderBytes, 0);
    IndexFileHeader file{};
    file.magic = kIndexMagic;
    file.version = kIndexFormatVersion;
    file.partCount = static_cast<uint32_t>(parts_.size());
    file.changeStamp = storage_.source.changeStamp;
    file.catalogueIdentity = storage_.source.identity;
    file.catalogueDigest = storage_.source.digest;
    file.settingsTag = IndexSettingsTag(params_, storage_.subset);
    file.songCount = songCount_;
    file.fileBytes = fileEnd;
    std::memcpy(header.data(), &file, sizeof file);
    for (size_t k = 0; k < parts_.size(); ++k) {
        std::memcpy(header.data() + sizeof file + k * sizeof(IndexPartHeader), &parts_[k].header,
                    sizeof(IndexPartHeader));
    }
    const uint64_t headerSum = HeaderChecksum(header.data());
    std::memcpy(header.data() + offsetof(IndexFileHeader, headerChecksum), &headerSum, sizeof headerSum);
    WriteAt(fd_.Get(), 0, header.data(), header.size(), name_);
    parts_.clear();
    if (!tempPath_.empty()) {
        GiveUsualMode(fd_.Get(), tempPath_);
        SyncAndRename(fd_.Get(), tempPath_, storage_.file);
        tempPath_.clear();
    }
    return std::move(fd_);
}

}  // namespace lumoreco::server::matching
