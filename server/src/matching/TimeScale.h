// A query read at another time scale. A query played faster than the catalogue's recording by a
// factor `scale` holds at its word i what the recording holds at word i * scale; read back at that
// scale (nearest word, some words repeated or left out) it lines up with the recording at a
// single offset again, and every rule of the matcher applies to it unchanged.
#ifndef LUMORECO_SERVER_MATCHING_TIME_SCALE_H
#define LUMORECO_SERVER_MATCHING_TIME_SCALE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoreco::server::matching {

// Word k of the result is the query's word nearest to k / scale; the result spans the same
// audio as the query (about count * scale words, at most maxWords). Empty for a scale that is
// not positive.
void RescaleQuery(const uint32_t* words, size_t count, double scale, size_t maxWords,
                  std::vector<uint32_t>& out);

}  // namespace lumoreco::server::matching

#endif
