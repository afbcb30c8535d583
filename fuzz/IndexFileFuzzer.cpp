// Index files as the server finds them at start: a valid small index changed at chosen bytes
// (each three input bytes name an offset and its new value), or, when the first byte is odd, the
// input as the whole file; when the second bit is set, its checksums are made to hold again. A
// file that opens must answer lookups without reading outside the index; one that does not must
// be refused with a reason.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IndexFileBytes.h"
#include "ServerTestSupport.h"
#include "matching/FingerprintIndex.h"
#include "matching/IndexLayout.h"

namespace {

using lumoreco::server::matching::FingerprintIndex;
using lumoreco::server::matching::IndexFileHeader;
using lumoreco::server::matching::IndexSettingsTag;
using lumoreco::server::matching::IndexStorage;
using lumoreco::server::matching::MatcherParams;

constexpr int64_t kStamp = 7;

MatcherParams SmallKeys() {
    MatcherParams params;
    params.minKeyBits = params.maxKeyBits = 8;  // a bucket table of 1 KB
    return params;
}

std::vector<uint8_t> ReadAll(int fd) {
    std::vector<uint8_t> bytes(static_cast<size_t>(::lseek(fd, 0, SEEK_END)));
    if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
    return bytes;
}

// Three songs of 300 words, written once.
const std::vector<uint8_t>& ValidIndex() {
    static const std::vector<uint8_t> bytes = [] {
        const std::string file = "/tmp/lumoreco-fuzz-index-" + std::to_string(::getpid());
        IndexStorage storage;
        storage.file = file;
        storage.source.changeStamp = kStamp;
        FingerprintIndex index(SmallKeys(), storage);
        for (unsigned k = 1; k <= 3; ++k) index.Add(k, lumoreco::testkit::WalkFingerprint(k, 300));
        index.Freeze();
        const int fd = ::open(file.c_str(), O_RDONLY);
        std::vector<uint8_t> out = ReadAll(fd);
        ::close(fd);
        ::unlink(file.c_str());
        return out;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file;
    if (size > 0 && (data[0] & 1) != 0) {
        file.assign(data + 1, data + size);
        // Let the header's settings and stamp agree, so that the rest of the file is reached.
        if (file.size() >= sizeof(IndexFileHeader)) {
            IndexFileHeader header;
            std::memcpy(&header, file.data(), sizeof header);
            header.settingsTag = IndexSettingsTag(SmallKeys());
            header.changeStamp = kStamp;
            header.catalogueIdentity = 0;
            header.catalogueDigest = 0;
            std::memcpy(file.data(), &header, sizeof header);
        }
    } else {
        file = ValidIndex();
        for (size_t k = 1; k + 2 < size; k += 3) {
            const size_t at = (size_t{data[k]} << 8 | data[k + 1]) % file.size();
            file[at] = data[k + 2];
        }
    }
    // Checksums that hold only stop the bytes behind them from being looked at; a maker of a
    // file can always make them hold. With the second bit, they do.
    if (size > 0 && (data[0] & 2) != 0) lumoreco::testkit::ResealIndexFile(file);
    const int fd = ::memfd_create("fuzz-index", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::string reason;
    lumoreco::server::matching::IndexSource source;
    source.changeStamp = kStamp;
    const auto index = FingerprintIndex::OpenSnapshot(path, SmallKeys(), source, &reason);
    if (!index) {
        if (reason.empty()) std::abort();  // a refusal always says why
    } else {
        for (unsigned k = 1; k <= 4; ++k) {
            auto query = lumoreco::testkit::WalkFingerprint(k, 300);
            query.erase(query.begin(), query.begin() + 20);
            query.resize(256);
            const auto m = index->Match(query.data(), query.size());
            if (m.matched && (m.bitErrorRate > index->Params().decision.maxRate || m.overlapWords == 0))
                std::abort();
        }
        for (size_t slot = 0; slot < index->SongCount() && slot < 8; ++slot) {
            try {
                (void)index->SongWords(slot);
            } catch (const std::exception&) {
                // Words beyond what the file holds are an error, never a read past it.
            }
        }
    }
    ::close(fd);
    return 0;
}
