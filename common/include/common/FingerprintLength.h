// The length of a fingerprint wherever one is kept or sent: the engine writes this many words into
// each work record, a fingerprint query line carries this many, the server matches a query on
// its first this many and a partition takes at most this many, and a kept fingerprint has this
// many. The class (RECO_RESULT::fingerprint) and the C interface (LUMORECO_FINGERPRINT_WORDS)
// show the number to their users in headers that stand alone; both are checked against it.
#ifndef LUMORECO_COMMON_FINGERPRINT_LENGTH_H
#define LUMORECO_COMMON_FINGERPRINT_LENGTH_H

#include <cstddef>

namespace lumoreco::common {

inline constexpr size_t kFingerprintWords = 256;

}  // namespace lumoreco::common

#endif
