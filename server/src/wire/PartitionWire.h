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
// A partition that sends the evidence of its decision instead answers every fingerprint with
// "2 FIRST LAST", its lookup's two candidate sets (matching::MatchStages), each either "-" (no
// candidate) or "SONG RATE SHORT OFF OTHER BLOCKS": the best song, its rate, 1 when it was
// compared whole as a short song and 0 otherwise, its rate out of line, the best other song's
// rate (doubles as above), and its blocks' rates (8 hexadecimal digits of each IEEE 754 float,
// nothing between them; "-" for none, at most kMaxPartitionBlocks). The front decides from them
// (matching/PartitionedDecision.h).
#ifndef LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H
#define LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "matching/FingerprintIndex.h"

namespace lumoreco::server {

struct PartitionMatch {
    bool matched = false;
    uint32_t songId = 0;
    double bitErrorRate = 1.0;
    // The partition's decision, for the answer's evidence: its score and its reason's word (empty
    // from a partition that does not send them).
    double score = 0.0;
    std::string reason;
    // Sent instead of the above by a partition that leaves the decision to the front.
    bool staged = false;
    matching::MatchStages stages;
};

struct PartitionAnswer {
    size_t partition = 0;
    size_t indexedSongs = 0;
    std::vector<PartitionMatch> matches;  // one per fingerprint of the request
};

// The most words of one fingerprint line; the front sends no more than it matches itself.
inline constexpr size_t kMaxPartitionWords = 256;
// The most block rates of one candidate: a query of kMaxPartitionWords read at the slowest time
// scale holds fewer than 9 blocks of matching::kEvidenceBlockWords.
inline constexpr size_t kMaxPartitionBlocks = 16;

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
