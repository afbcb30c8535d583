#include "common/FileSignature.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "common/BinaryFile.h"
#include "common/LittleEndian.h"

namespace lumoreco::common {

namespace {

constexpr int kMinKbps = 1;
constexpr int kMaxKbps = 1024;
// 35 s and 3 s of audio at 1 kbit/s (1024 bits), in bytes.
constexpr long kOffsetBytesPerKbps = 35840 / 8;
constexpr size_t kBlockBytesPerKbps = 3072 / 8;

// An ASF object opens with a 16-byte identifier and an 8-byte size of the whole object.
constexpr size_t kAsfIdBytes = 16;
constexpr size_t kAsfSizeBytes = 8;

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The last three characters are "wma" in any case; "xwma" counts, ".wmv" does not.
bool HasWmaEnding(const char* path) {
    const size_t length = std::strlen(path);
    if (length < 3) return false;
    const char* tail = path + length - 3;
    return AsciiLower(tail[0]) == 'w' && AsciiLower(tail[1]) == 'm' && AsciiLower(tail[2]) == 'a';
}

bool ReadExactly(std::FILE* f, unsigned char* buf, size_t size) {
    return std::fread(buf, 1, size, f) == size;
}

// Leaves the file position 24 bytes past the end of the first object (the header object), where
// the next object's payload starts. Neither identifier is checked and the second size is unused.
bool SkipWmaHeader(std::FILE* f) {
    unsigned char id[kAsfIdBytes];
    unsigned char size[kAsfSizeBytes];
    if (!ReadExactly(f, id, sizeof id) || !ReadExactly(f, size, sizeof size)) return false;
    // Only the low 32 bits of the size count, as a signed number: a negative one cannot be a
    // file position.
    const int32_t next = static_cast<int32_t>(LoadLe32(size));
    if (next < 0 || std::fseek(f, static_cast<long>(next), SEEK_SET) != 0) return false;
    return ReadExactly(f, id, sizeof id) && ReadExactly(f, size, sizeof size);
}

}  // namespace

bool ComputeFileSignature(const char* path, int nKbps, uint32_t* pdwSig1, uint32_t* pdwSig2) {
    if (pdwSig1 != nullptr) *pdwSig1 = 0;
    if (pdwSig2 != nullptr) *pdwSig2 = 0;
    if (nKbps < kMinKbps || nKbps > kMaxKbps || path == nullptr || path[0] == '\0') return false;

    File file(std::fopen(path, "rb"));
    if (!file) return false;
    if (HasWmaEnding(path) && !SkipWmaHeader(file.get())) return false;

    const size_t blockLength = kBlockBytesPerKbps * static_cast<size_t>(nKbps);
    // Zero-filled, so that a block cut short by the end of the file folds zeros.
    std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[blockLength]());
    if (!block) return false;

    if (std::fseek(file.get(), kOffsetBytesPerKbps * nKbps, SEEK_CUR) != 0) return false;
    if (std::fread(block.get(), 1, blockLength, file.get()) < 2) return false;

    uint32_t sig1 = 0, sig2 = 0;
    for (size_t pair = 0; pair < blockLength; pair += 8) {
        sig1 ^= LoadLe32(block.get() + pair);
        sig2 ^= LoadLe32(block.get() + pair + 4);
    }
    if (pdwSig1 != nullptr) *pdwSig1 = sig1;
    if (pdwSig2 != nullptr) *pdwSig2 = sig2;
    return true;
}

}  // namespace lumoreco::common
