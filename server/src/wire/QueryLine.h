// One query line as the recognition library sends it, taken apart.
#ifndef LUMORECO_SERVER_PROTOCOL_QUERY_LINE_H
#define LUMORECO_SERVER_PROTOCOL_QUERY_LINE_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumoreco::server {

enum class QueryKind { Signature = 0, Fingerprint = 1 };

// The eight "|"-separated values behind "meta=".
struct QueryMeta {
    std::string title;
    std::string artist;
    std::string album;
    int64_t tagDurationSec = 0;  // playing time in seconds, as the player's tags give it
    int64_t tagBitrateKbps = 0;  // bit rate in kbit/s, as the tags give it
    int64_t fileSize = 0;        // low 32 bits of the size, printed signed
    std::string year;            // answer field 4 of an earlier answer, echoed
    std::string fileName;
};

struct QueryLine {
    QueryKind kind = QueryKind::Signature;
    std::string prefix;  // the player's three texts, joined by commas
    QueryMeta meta;
    uint32_t sig1 = 0;
    uint32_t sig2 = 0;
    std::vector<uint32_t> fingerprint;  // kind 1 only; as many words as arrived

    bool HasSignature() const { return sig1 != 0 || sig2 != 0; }
};

}  // namespace lumoreco::server

#endif
