// What a front sends the partitions of the fingerprint index, and what they answer. Both
// travel in the wire's text encoding (WireCodec.h), like the recognition queries, and are
// refused by each other's parsers: a recognition query sent to a partition, or a partition's
// answer read as a recognition answer, fails loudly instead of being half understood.
//
// The front runs a lookup's stages over every partition and decides itself
// (matching/PartitionedDecision.h); a request asks each fingerprint for one stage.
// Request text: the line "lumoreco-partition 2", then one line per fingerprint: its stage ("f"
// the first vote, "w" the wide vote, "s" the search over time scales), a space, its words as 8
// hexadecimal digits each with nothing between them (none: no words), and for "s" the songs
// the votes put first, each as " SONG OFFSET" (at most kMaxPartitionVoted).
// Answer text: the line "lumoreco-partition 2 P N" (the partition P, its N indexed songs), then
// one line per fingerprint of the request, in its order: "v ALIGNMENTS" for a vote, the
// alignments it kept; "s S K ..." for the search over S time scales near K voted songs, for each
// scale the K songs aligned again (K SETs) and then the scale's vote's ALIGNMENTS.
// ALIGNMENTS is their number, then for each, in their rank (matching::RanksBefore), "VOTES SONG
// AT N" (its votes, the song and the place in it where the query's first word lies, the number
// of songs scored there) and N scored songs "SONG OFFSET RATE SHORT OVERLAP OFF BLOCKS": the
// song, its offset, its rate, 1 when it was compared whole as a short song and 0 otherwise, the
// overlap's words, and its evidence when measured (its rate out of line and its blocks' rates;
// "- -" when not measured).
// A SET is "-" (no candidate) or "SONG OFFSET RATE SHORT OFF OTHER BLOCKS": the best song, its
// offset, its rate, the short-song flag, its rate out of line, the best other song's rate, and
// its blocks' rates.
// Every rate of a song travels as the 16 hexadecimal digits of its IEEE 754 double, so that the
// front compares exactly what the partition measured; block rates as 8 hexadecimal digits of each
// IEEE 754 float, nothing between them ("-" for none, at most kMaxPartitionBlocks). Lines end
// with "\n".
#ifndef LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H
#define LUMORECO_SERVER_PROTOCOL_PARTITION_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/FingerprintLength.h"
#include "matching/CandidateEvidence.h"
#include "matching/PartitionedDecision.h"
#include "matching/ScaleSearch.h"

namespace lumoreco::server {

// One fingerprint of a request: the stage of its lookup to run.
struct PartitionQuery {
    matching::LookupStage stage = matching::LookupStage::FirstVote;
    std::vector<uint32_t> words;
    std::vector<matching::VotedSong> voted;  // for LookupStage::TimeScales
};

// A partition's answer to one PartitionQuery.
struct PartitionLine {
    bool scaled = false;                          // which of the two below was sent
    std::vector<matching::ScoredAlignment> vote;  // the vote's kept alignments, in their rank
    std::vector<matching::ScaleSets> scales;      // the search over time scales (realigned, votedAlignments)
};

struct PartitionAnswer {
    size_t partition = 0;
    size_t indexedSongs = 0;
    std::vector<PartitionLine> lines;  // one per fingerprint of the request
};

// A fingerprint line carries at most common::kFingerprintWords words; the front sends no more
// than it matches itself.
// The most voted songs of a search over time scales (a lookup's two votes), and time scales.
inline constexpr size_t kMaxPartitionVoted = 2;
inline constexpr size_t kMaxPartitionScales = 16;
// The most alignments of one vote (MatcherParams::candidates is 8).
inline constexpr size_t kMaxPartitionAlignments = 64;
// The most block rates of one candidate: a query of common::kFingerprintWords read at the slowest time
// scale holds fewer than 9 blocks of matching::kEvidenceBlockWords.
inline constexpr size_t kMaxPartitionBlocks = 16;

std::string FormatPartitionRequest(const std::vector<PartitionQuery>& queries);

// false with the reason for a text that is not a request of at most maxLines fingerprints of
// at most common::kFingerprintWords words each.
bool ParsePartitionRequest(std::string_view text, size_t maxLines, std::vector<PartitionQuery>& queries,
                           std::string& error);

std::string FormatPartitionAnswer(const PartitionAnswer& answer);

// false with the reason for a text that is not an answer of exactly `lines` lines, every rate
// from 0 to 1.
bool ParsePartitionAnswer(std::string_view text, size_t lines, PartitionAnswer& answer, std::string& error);

}  // namespace lumoreco::server

#endif
