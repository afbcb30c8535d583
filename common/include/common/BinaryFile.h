// Files the library reads and writes: the audio bytes that the file signature folds and the
// engine's exchange file. Their words are little-endian (common/LittleEndian.h).
#ifndef LUMORECO_COMMON_BINARY_FILE_H
#define LUMORECO_COMMON_BINARY_FILE_H

#include <cstdio>
#include <memory>

namespace lumoreco::common {

// A file that is closed on every way out of the scope that opened it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace lumoreco::common

#endif
