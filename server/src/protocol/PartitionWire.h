// What a front sends the partitions of the fingerprint index, and what they answer. Both
// travel in the wire's text encoding (WireCodec.h), like the recognition queries, and are
// refused by each other's parsers: a recognition query sent to a partition, or a partition's
// answer read as a recognition answer, fails loudly instead of being half understood.
//
// Request text: the line "lumoreco-partition 1", then one line per fingerprint, its words as
// 8 hexadecimal digits each, nothing between them (an empty line: no words).
// Answer text: the line "lumoreco-partition 1 P N" (the partition P, its N indexed songs), then
// one line per fingerprint of the request, in its order: "1 SONG RATE" for a match of song
// SONG with the bit error rate RATE (the 16 hexadecimal digits of its IEEE 754 double, so that
// the front compares exactly what the partition measured), "0" for none. Lines end with "\n".
#ifndef LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H
#define LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumoreco::server {

struct PartitionMatch {
    bool matched = false;
    uint32_t songId = 0;
    double bitErrorRate = 1.0;
    // The partition's decision, for the answer's evidence: its score and its reason's word (empty
    // from a partition that does not send them).
    double score = 0.0;
    std::string reason;
};

struct PartitionAnswer {
    size_t partition = 0;
    size_t indexedSongs = 0;
    std::vector<PartitionMatch> matches;  // one per fingerprint of the request
};

// The most words of one fingerprint line; the front sends no more than it matches itself.
inline constexpr size_t kMaxPartitionWords = 256;

std::string FormatPartitionRequest(const std::vector<std::vector<uint32_t>>& fingerprints);

// false with the reason for a text that is not a request of at most maxLines fingerprints of
// at most kMaxPartitionWords words each.
bool ParsePartitionRequest(std::string_view text, size_t maxLines,
                           std::vector<std::vector<uint32_t>>& fingerprints, std::string& error);

std::string FormatPartitionAnswer(const PartitionAnswer& answer);

// false with the reason for a text that is not an answer of exactly `lines` matches, each a
// rate from 0 to 1.
bool ParsePartitionAnswer(std::string_view text, size_t lines, PartitionAnswer& answer, std::string& error);

}  // namespace lumoreco::server

#endif
