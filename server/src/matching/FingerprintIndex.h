// The fingerprint matcher: an inverted index from the top bits of every catalogue word to where
// that word occurs, offset voting over the query's words, then the bit error rate over the
// aligned overlap of the best-voted candidates.
//
// The index is one file (IndexLayout.h), mapped read-only: the postings, 4 bytes each, are what
// lookups read at random and so what stays resident; the songs' words are read from the file
// only for the few candidates a lookup scores, so they stay in the system's file cache. The key widens with
// the catalogue (MatcherParams::bucketPostings), so a lookup walks about as many postings at a million songs
// as at a thousand.
//
// Life cycle: Add every song, Freeze once, then Match from any number of threads; or open a
// snapshot that an earlier Freeze left in a file. A frozen index is never changed; the server
// builds a new one when the catalogue changes.
#ifndef LUMORECO_SERVER_MATCHING_FINGERPRINT_INDEX_H
#define LUMORECO_SERVER_MATCHING_FINGERPRINT_INDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "matching/CandidateEvidence.h"
#include "matching/IndexBuilder.h"
#include "matching/IndexImage.h"
#include "matching/MatchDecision.h"
#include "matching/MatcherParams.h"
#include "matching/ScaleSearch.h"

namespace lumoreco::server::matching {

struct MatchResult {
    bool matched = false;
    uint32_t songId = 0;        // the caller's identifier, as given to Add
    int32_t offset = 0;         // query word i lines up with catalogue word i + offset
    double bitErrorRate = 1.0;  // of the best candidate, also when it did not match
    size_t overlapWords = 0;
    uint32_t votes = 0;
    size_t postingsWalked = 0;  // by both votes: what the lookup cost
    double score = 0.0;         // Decision::score
    MatchReason reason = MatchReason::NoQuery;
};

class FingerprintIndex {
public:
    // Words per song that are indexed, and query words that are matched, at most.
    static constexpr size_t kMaxWordsPerSong = size_t{1} << 12;

    explicit FingerprintIndex(MatcherParams params = {}, IndexStorage storage = {});
    // Moved only before lookups begin (a lookup holds the index's scratch memory).
    FingerprintIndex(FingerprintIndex&& other) noexcept;
    FingerprintIndex& operator=(FingerprintIndex&& other) noexcept;
    ~FingerprintIndex();

    // Adds one song's fingerprint; words behind kMaxWordsPerSong are not indexed. false (and
    // nothing added) when the index is frozen, or the fingerprint is empty or carries too little
    // information (InformationRule.h). Throws IndexFileError when the index file cannot grow.
    bool Add(uint32_t songId, const uint32_t* words, size_t count);
    bool Add(uint32_t songId, const std::vector<uint32_t>& words) {
        return Add(songId, words.data(), words.size());
    }

    // Completes the index (and its file, when IndexStorage names one); Match is valid from here
    // on. Throws IndexFileError.
    void Freeze();

    // The index that an earlier Freeze left in file, when it was built with the same settings
    // from the same songs (subset, see IndexStorage) of the catalogue in the state source
    // describes; nullptr otherwise, with the reason in *reason (a missing file, another catalogue
    // or another state of it, other settings or songs, a damaged file). With
    // SnapshotCheck::Whole every section is checked against its checksum (on `threads` threads)
    // before it returns; with Deferred only the header and the songs' table, which is quick at
    // any size, and the caller calls Verify before the first lookup (Match answers nothing
    // until then).
    enum class SnapshotCheck { Whole, Deferred };
    static std::unique_ptr<FingerprintIndex> OpenSnapshot(
        const std::string& file, const MatcherParams& params, const IndexSource& source, std::string* reason,
        uint64_t subset = 0, SnapshotCheck check = SnapshotCheck::Whole, size_t threads = 1);

    // Reads and checks the sections a Deferred snapshot left (IndexImage::Load): the buckets
    // and postings, then, unless lookups are to run beside that (wordsLater), every song's
    // words, which the caller then checks with VerifyWords while it answers: a lookup checks
    // the words it reads itself. Throws IndexFileError when a section does not match its
    // checksum, IndexBuildCancelled once cancel is set.
    void Verify(size_t threads, const std::atomic<bool>* cancel = nullptr, bool wordsLater = false);
    void VerifyWords(size_t threads, const std::atomic<bool>* cancel = nullptr) const;
    bool Verified() const { return !builder_ && image_.Loaded(); }
    // Whether a lookup has read a song whose words could not be read or did not match their
    // sum: the file is damaged, and no answer of this index is to be used from then on.
    bool Damaged() const { return damaged_.load(std::memory_order_relaxed); }
    const IndexFileHeader* Header() const { return image_.Empty() ? nullptr : &image_.Header(); }

    // Matches a query fingerprint. Trailing zero words (the padding of a short file) are not
    // part of the query; a query of zero words only, or one that carries too little
    // information, never matches.
    MatchResult Match(const uint32_t* words, size_t count) const;

    // The stages of Match one at a time, for a front that decides over several indexes as one
    // index over all their songs (PartitionedDecision.h): a vote's kept alignments as scored
    // (the first vote, or with wideVote the second), and the search over time scales near the
    // songs those votes put first (each voted song this index holds; ScaleSearch.h), with each
    // scale's vote's alignments. Evidence is measured where the decision may read it: every
    // set's best, and every candidate that is the best of a ranking up to its alignment. Nothing for a query
    // Match would not vote on (no words, too little information, an index not ready).
    std::vector<ScoredAlignment> VoteStage(const uint32_t* words, size_t count, bool wideVote) const;
    std::vector<ScaleSets> SearchScales(const uint32_t* words, size_t count,
                                        const std::vector<VotedSong>& voted) const;

    // The candidates of one vote, without the decision: the whole-key vote, or with wideVote
    // the second one, which also probes every key one bit away. Match takes the first, then the
    // second when the first does not match; the benchmark calls this to see both. `count` must
    // come from QueryWords.
    CandidateSet ScoreCandidates(const uint32_t* words, size_t count, bool wideVote) const;

    // Fills the evidence of the set's best candidate (CandidateEvidence.h).
    void MeasureBest(const uint32_t* words, size_t count, CandidateSet& set) const;

    // The part of a query that is matched: trailing zero words (a short file's padding) are
    // dropped and the length held to kMaxWordsPerSong. 0 when nothing is left.
    static size_t QueryWords(const uint32_t* words, size_t count);

    size_t SongCount() const { return songCount_; }
    size_t PostingCount() const;
    size_t PartCount() const { return image_.Parts().size(); }
    unsigned KeyBits() const;  // of the first part; 0 when empty
    const MatcherParams& Params() const { return params_; }

    // The words and identifier of the song in slot (songs in the order they were added).
    // Throws IndexFileError when the file cannot be read.
    std::vector<uint32_t> SongWords(size_t slot) const;
    uint32_t SongId(size_t slot) const;

private:
    // The memory one lookup works in: hundreds of kilobytes of votes for a wide vote, kept for
    // the next lookup rather than given back to the system and faulted in again.
    struct Scratch;
    class ScratchLease;

    // One vote over every part, then the bit error rate of the best-voted candidates;
    // flipProbes also looks up the keys one bit away from each query word's.
    // keep: the best-voted alignments scored (0: params.candidates).
    // drifting, when given, receives the songs of the fullest windows of neighbouring
    // alignments (DriftingWindows), unscored: each set's best names the song and the window's
    // first offset, its rate stays at 1. scored, when given, receives the kept alignments as
    // scored, in their rank.
    CandidateSet VoteAndScore(const uint32_t* words, size_t count, bool flipProbes, Scratch& scratch,
                              size_t keep = 0, std::vector<CandidateSet>* drifting = nullptr,
                              std::vector<ScoredAlignment>* scored = nullptr) const;
    // Adds to the voted sets the drifting windows' songs that none of them names near the same
    // offset, each held against the other songs of the decided set.
    void AddDriftingSongs(const CandidateSet& decided, std::vector<CandidateSet>& drifting,
                          std::vector<CandidateSet>& voted) const;
    // The evidence of every candidate that is the best of the ranking up to its alignment.
    void MeasureEachBest(const uint32_t* words, size_t count, std::vector<ScoredAlignment>& ranked) const;
    // The best candidate of a vote at the query's own scale, aligned again with the query read at
    // `scale` (scaled: its words, from a query of queryCount words) near where the vote put it
    // (up to `spread` words after it as well).
    CandidateSet RealignAtScale(const uint32_t* scaled, size_t scaledCount, size_t queryCount, double scale,
                                const CandidateSet& voted, const std::vector<uint32_t>& song,
                                uint32_t spread = 0) const;
    const IndexPart* PartOf(size_t slot) const;
    std::optional<size_t> SlotOf(uint32_t songId) const;
    // The query's words Match votes on, 0 for a query it does not vote on.
    size_t QueryToMatch(const uint32_t* words, size_t count) const;
    // Measures the evidence of the set's best candidate when the decision reads it: a rate
    // between the clear and the highest, not a short song, not measured yet.
    void MeasureWhereDecisive(const uint32_t* words, size_t count, CandidateSet& set) const;
    // The search over time scales near each voted set's best song (a set without a candidate
    // stands for a song this index does not hold).
    // voted[ordinary...] are drifting windows' songs, searched for across their window.
    // alignments: also each scale's vote's alignments (ScaleSets::votedAlignments).
    std::vector<ScaleSets> SearchScalesOf(const uint32_t* words, size_t count,
                                          const std::vector<CandidateSet>& voted, Scratch& memory,
                                          size_t ordinary, bool alignments = false) const;

    MatcherParams params_;
    std::unique_ptr<IndexBuilder> builder_;
    IndexImage image_;
    size_t songCount_ = 0;
    mutable std::atomic<bool> damaged_{false};
    mutable std::mutex scratchMutex_;
    mutable std::vector<std::unique_ptr<Scratch>> idleScratch_;
};

}  // namespace lumoreco::server::matching

#endif
