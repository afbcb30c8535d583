// The file signature: two words folded by exclusive-or from the block of the file's bytes that
// lies 35 s into the audio and lasts 3 s, at the bit rate the tags give.
#ifndef LUMORECO_COMMON_FILE_SIGNATURE_H
#define LUMORECO_COMMON_FILE_SIGNATURE_H

#include <cstdint>

namespace lumoreco::common {

// nKbps is valid from 1 to 1024. Both words are 0 unless the result is true.
bool ComputeFileSignature(const char* path, int nKbps, uint32_t* pdwSig1, uint32_t* pdwSig2);

}  // namespace lumoreco::common

#endif
