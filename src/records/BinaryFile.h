// Helpers for the binary files the library reads and writes: the audio bytes that the file
// signature folds and the engine's exchange file. Both hold little-endian 32-bit words, whatever
// the byte order of the machine.
#ifndef LUMORECO_RECORDS_BINARY_FILE_H
#define LUMORECO_RECORDS_BINARY_FILE_H

#include <cstdint>
#include <cstdio>
#include <memory>

namespace lumoreco {

inline uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A file that is closed on every way out of the scope that opened it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace lumoreco

#endif
