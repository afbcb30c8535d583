// What the fingerprint store knows a file by: its absolute path, size and modification time.
#ifndef LUMORECO_CLI_FILEFACTS_H
#define LUMORECO_CLI_FILEFACTS_H

#include <cstdint>
#include <string>

namespace lumoreco::cli {

struct FileFacts {
    std::string absolutePath;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // modification time in nanoseconds since the epoch
};

// False when the file cannot be examined.
bool ReadFileFacts(const std::string& path, FileFacts& facts);

}  // namespace lumoreco::cli

#endif
