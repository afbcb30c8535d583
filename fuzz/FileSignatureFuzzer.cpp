// The file signature over arbitrary file contents, bit rates and both ways of finding the block:
// from the file's start, and behind the first object of a ".wma" file, whose size field comes
// from the file. The result is checked against a reading of the same rule from memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/FileSignature.h"
#include "common/LittleEndian.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The signature as the rule gives it, from the bytes in memory; false where no block can be had.
bool ExpectedSignature(const std::vector<uint8_t>& file, bool wma, int kbps, uint32_t* sig1, uint32_t* sig2) {
    size_t start = 0;
    if (wma) {
        if (file.size() < 24) return false;
        const int32_t next = static_cast<int32_t>(lumoreco::common::LoadLe32(file.data() + 16));
        if (next < 0 || static_cast<size_t>(next) + 24 > file.size()) return false;
        start = static_cast<size_t>(next) + 24;
    }
    const size_t offset = start + 4480u * static_cast<size_t>(kbps);
    const size_t length = 384u * static_cast<size_t>(kbps);
    if (offset + 2 > file.size()) return false;
    std::vector<uint8_t> block(length, 0);
    for (size_t k = 0; k < length && offset + k < file.size(); ++k) block[k] = file[offset + k];
    *sig1 = *sig2 = 0;
    for (size_t pair = 0; pair < length; pair += 8) {
        *sig1 ^= lumoreco::common::LoadLe32(block.data() + pair);
        *sig2 ^= lumoreco::common::LoadLe32(block.data() + pair + 4);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool wma = (data[0] & 1) != 0;
    // Mostly small rates, so that short inputs reach the block; now and then any of 0 to 1100.
    const int kbps = (data[0] & 2) != 0 ? (data[1] << 8 | data[2]) % 1101 : 1 + data[1] % 4;
    const std::vector<uint8_t> file(data + 3, data + size);

    static const std::string base = "/tmp/lumoreco-fuzz-signature-" + std::to_string(::getpid());
    const std::string path = base + (wma ? ".WmA" : ".mp3");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(file.empty() || std::fwrite(file.data(), 1, file.size(), f) == file.size());
    Check(std::fclose(f) == 0);

    uint32_t sig1 = 1, sig2 = 1;
    const bool got = lumoreco::common::ComputeFileSignature(path.c_str(), kbps, &sig1, &sig2);
    uint32_t want1 = 0, want2 = 0;
    const bool valid = kbps >= 1 && kbps <= 1024;
    const bool want = valid && ExpectedSignature(file, wma, kbps, &want1, &want2);
    Check(got == want);
    if (got) {
        Check(sig1 == want1 && sig2 == want2);
    } else {
        Check(sig1 == 0 && sig2 == 0);
    }
    return 0;
}
