// Little-endian 32-bit words, the byte order of every binary format of the project (the file
// signature's audio bytes, the engine's exchange file, stored fingerprints), whatever the byte
// order of the machine.
#ifndef LUMORECO_COMMON_LITTLE_ENDIAN_H
#define LUMORECO_COMMON_LITTLE_ENDIAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoreco::common {

inline uint32_t LoadLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLe32(uint32_t value, unsigned char* p) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The count words stored at bytes (4 * count bytes).
inline std::vector<uint32_t> LoadLe32Words(const unsigned char* bytes, size_t count) {
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i) words[i] = LoadLe32(bytes + 4 * i);
    return words;
}

// The count words at words as 4 * count bytes into bytes.
inline void StoreLe32Words(const uint32_t* words, size_t count, unsigned char* bytes) {
    for (size_t i = 0; i < count; ++i) StoreLe32(words[i], bytes + 4 * i);
}

inline std::vector<unsigned char> Le32Bytes(const std::vector<uint32_t>& words) {
    std::vector<unsigned char> bytes(4 * words.size());
    StoreLe32Words(words.data(), words.size(), bytes.data());
    return bytes;
}

}  // namespace lumoreco::common

#endif
