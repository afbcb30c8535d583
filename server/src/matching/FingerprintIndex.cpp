/*
 * Finds the song, and the place in it, that a query's fingerprint words agree with best. An index
 * is first built through Add and Freeze, or opened from a file by OpenSnapshot; queries answer
 * only once the builder is gone and the image is loaded. Match lets query words vote for
 * alignments through the key buckets, scores the leading ones by bit error rate, and widens the
 * search to flipped keys and other time scales while nothing matches. VoteStage and SearchScales
 * run those steps separately. Queries share the image and borrow working memory from a locked
 * pool.
 */
#include "matching/FingerprintIndex.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "matching/BitErrorRate.h"
#include "matching/InformationRule.h"
#include "matching/OffsetVotes.h"
#include "matching/OverlapRule.h"
#include "matching/TimeScale.h"

namespace lumoreco::server::matching {

namespace {

// A vote is a part position plus this bias minus the query index, so it never goes below zero.
constexpr int64_t kVoteBias = static_cast<int64_t>(FingerprintIndex::kMaxWordsPerSong);
// Query word 5 found at part word 1000 votes 995 + kVoteBias, and so does query word 6 found at
// 1001: equal votes mean one alignment. The highest vote comes from query word 0 at the part's
// last word, which this bound keeps within uint32_t.
static_assert(kMaxPartWords + kVoteBias <= (uint64_t{1} << 32), "votes fit in 32 bits");

// One lookup that found a bucket with postings. The key is kept beside the range because walking
// and prefetching the bucket both need it.
struct Probe {
    uint32_t key;
    uint32_t first;  // the bucket's postings
    uint32_t last;
    uint32_t bias;  // kVoteBias minus the index of the query word
};

// A vote counts words from the start of its own part, so the same number in two parts names two
// places. The part's index has to travel with it.
struct Candidate {
    size_t part;
    VotedAlignment alignment;
};

// The lower bound is settled first, because std::clamp is undefined when its low limit exceeds its
// high one. A minKeyBits of 0 becomes 1, and a maxKeyBits below minKeyBits is raised to it.
MatcherParams Clamped(MatcherParams params) {
    params.minKeyBits = std::clamp(params.minKeyBits, 1u, kMaxIndexKeyBits);
    params.maxKeyBits = std::clamp(params.maxKeyBits, params.minKeyBits, kMaxIndexKeyBits);
    return params;
}

}  // namespace

FingerprintIndex::FingerprintIndex(MatcherParams params, IndexStorage storage)
    : params_(Clamped(params)), builder_(std::make_unique<IndexBuilder>(params_, std::move(storage))) {}

// Buffers that keep their capacity from one query to the next. SearchScalesOf passes scaled as the
// query to VoteAndScore together with this same memory, so VoteAndScore must leave scaled alone;
// it may overwrite the others.
struct FingerprintIndex::Scratch {
    std::vector<Probe> probes;
    std::vector<uint32_t> votes;
    VoteCounter counter;
    std::vector<uint32_t> coarse;
    std::vector<uint32_t> song;
    std::vector<uint32_t> scaled;
};

// Takes idle scratch memory of the index (or new memory) and gives it back when done.
class FingerprintIndex::ScratchLease {
public:
    // The lock covers only the taking, not the query, so queries run side by side, each with its
    // own buffers. New memory is made only when no idle piece is left, which keeps the pool as
    // small as the number of leases held at once.
    explicit ScratchLease(const FingerprintIndex& index) : index_(index) {
        std::lock_guard<std::mutex> lock(index_.scratchMutex_);
        if (!index_.idleScratch_.empty()) {
            scratch_ = std::move(index_.idleScratch_.back());
            index_.idleScratch_.pop_back();
        }
        if (!scratch_) scratch_ = std::make_unique<Scratch>();
    }
    // Runs on early returns and exceptions too, so the memory goes back whichever way a query
    // ends. The lease holds a reference to the index, which therefore has to outlive it and stay
    // in place.
    ~ScratchLease() {
        std::lock_guard<std::mutex> lock(index_.scratchMutex_);
        index_.idleScratch_.push_back(std::move(scratch_));
    }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    Scratch& Get() { return *scratch_; }

private:
    const FingerprintIndex& index_;
    std::unique_ptr<Scratch> scratch_;
};

// A mutex cannot be moved and an atomic has to be read out, hence the members by hand. Idle
// scratch memory stays with the other index, and the new one starts with an empty pool. No query
// may be running on the source meanwhile.
FingerprintIndex::FingerprintIndex(FingerprintIndex&& other) noexcept
    : params_(other.params_),
      builder_(std::move(other.builder_)),
      image_(std::move(other.image_)),
      songCount_(other.songCount_),
      damaged_(other.damaged_.load()) {}

// This index keeps its own mutex and idle scratch memory. The buffers are refilled by each use, so
// they serve the new image as well. A new data member has to be added both here and in the move
// constructor.
FingerprintIndex& FingerprintIndex::operator=(FingerprintIndex&& other) noexcept {
    params_ = other.params_;
    builder_ = std::move(other.builder_);
    image_ = std::move(other.image_);
    songCount_ = other.songCount_;
    damaged_ = other.damaged_.load();
    return *this;
}

// Defined here, after Scratch, because destroying the idle pool deletes through unique_ptr, which
// needs the complete type.
FingerprintIndex::~FingerprintIndex() = default;

// Returns false, and leaves songCount_ as it was, once the index is frozen, for a song without
// words, and for one that carries too little information. Words beyond kMaxWordsPerSong are cut
// off before that test, so the test judges what is stored.
bool FingerprintIndex::Add(uint32_t songId, const uint32_t* words, size_t count) {
    if (!builder_ || words == nullptr || count == 0) return false;
    count = std::min(count, kMaxWordsPerSong);
    if (!SongCarriesInformation(words, count, params_.information)) return false;
    builder_->Add(songId, words, count);
    ++songCount_;
    return true;
}

// A second call does nothing, as the builder is gone. Name, storage kind and thread count are read
// before the reset, since they live in the builder; the file it wrote is then opened as the image
// that queries read.
void FingerprintIndex::Freeze() {
    if (!builder_) return;
    FileDescriptor fd = builder_->Finish();
    const std::string name = builder_->Name();
    const bool inMemory = builder_->InMemory();
    const size_t threads = builder_->Threads();
    builder_.reset();
    image_ = IndexImage::Open(std::move(fd), name);
    // Written just now by this process: nothing to check.
    image_.Load(threads, true, inMemory);
}

// For an index opened with a lighter check than SnapshotCheck::Whole: Match reports no match until
// the image is loaded. With wordsLater the songs' words are left to a later VerifyWords call, so
// queries can start sooner.
void FingerprintIndex::Verify(size_t threads, const std::atomic<bool>* cancel, bool wordsLater) {
    image_.Load(threads, false, false, cancel);
    if (!wordsLater) VerifyWords(threads, cancel);
}

void FingerprintIndex::VerifyWords(size_t threads, const std::atomic<bool>* cancel) const {
    image_.CheckWords(threads, cancel);
}

// Returns null when the file does not fit, with the cause in reason if the caller gave one. The
// header is compared before anything is loaded, so a stale file is turned down without reading it
// whole. Only IndexFileError becomes a refusal here; other exceptions reach the caller.
std::unique_ptr<FingerprintIndex> FingerprintIndex::OpenSnapshot(const std::string& file,
                                                                 const MatcherParams& params,
                                                                 const IndexSource& source,
                                                                 std::string* reason, uint64_t subset,
                                                                 SnapshotCheck check, size_t threads) {
    const auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return nullptr;
    };
    try {
        FileDescriptor fd = OpenForReading(file);
        if (fd.Get() < 0) return refuse("no index file " + file);
        IndexImage image = IndexImage::Open(std::move(fd), file);
        const MatcherParams clamped = Clamped(params);
        // The tag is taken from the clamped parameters because the builder is given clamped ones
        // too. Raw parameters out of range would give a tag for settings no index is built with.
        if (image.Header().settingsTag != IndexSettingsTag(clamped, subset)) {
            return refuse(file + " was built with other settings or of other songs");
        }
        const IndexFileHeader& header = image.Header();
        if (header.catalogueIdentity != source.identity) return refuse(file + " is of another catalogue");
        // A negative stamp from the source refuses whatever the file holds. Otherwise stamp and
        // digest both have to agree.
        if (source.changeStamp < 0 || header.changeStamp != source.changeStamp ||
            header.catalogueDigest != source.digest) {
            return refuse(file + " is of another state of the catalogue");
        }
        if (check == SnapshotCheck::Whole) {
            image.Load(threads);
            image.CheckWords(threads);
        }
        // The constructor always makes a builder, and dropping it puts the new index in the frozen
        // state: Match answers and Add returns false. The song count is read from the header
        // before the image is moved away.
        auto index = std::unique_ptr<FingerprintIndex>(new FingerprintIndex(clamped, IndexStorage{}));
        index->builder_.reset();
        index->songCount_ = static_cast<size_t>(image.Header().songCount);
        index->image_ = std::move(image);
        return index;
    } catch (const IndexFileError& e) {
        return refuse(e.what());
    }
}

size_t FingerprintIndex::PostingCount() const {
    size_t n = 0;
    for (const IndexPart& p : image_.Parts()) n += static_cast<size_t>(p.postingCount);
    return n;
}

// Speaks for the first part only. Parts may differ, so VoteAndScore takes the key bits from each
// part itself.
unsigned FingerprintIndex::KeyBits() const { return image_.Parts().empty() ? 0 : image_.Parts()[0].keyBits; }

// Slots number the songs through all parts. With parts of 100 and 50 songs, slot 120 is song 20 of
// the second part. The first comparison has to come before the subtraction, which would wrap for a
// slot below firstSong.
const IndexPart* FingerprintIndex::PartOf(size_t slot) const {
    for (const IndexPart& p : image_.Parts()) {
        if (slot >= p.firstSong && slot - p.firstSong < p.songCount) return &p;
    }
    return nullptr;
}

// starts holds one entry more than the part has songs, so the last song's length comes out like
// the others'. An unknown slot gives no words. A failed read throws IndexFileError, which callers
// turn into damaged_ and go on.
std::vector<uint32_t> FingerprintIndex::SongWords(size_t slot) const {
    const IndexPart* p = PartOf(slot);
    if (p == nullptr) return {};
    const size_t s = slot - p->firstSong;
    std::vector<uint32_t> words(p->starts[s + 1] - p->starts[s]);
    image_.ReadWords(*p, p->starts[s], words.size(), words.data());
    return words;
}

uint32_t FingerprintIndex::SongId(size_t slot) const {
    const IndexPart* p = PartOf(slot);
    return p == nullptr ? 0 : p->ids[slot - p->firstSong];
}

// Drops the zeros at the end only: {5, 0, 7, 0, 0} counts 3 words, and the inner zero keeps its
// place because positions matter to the votes. The cap at kMaxWordsPerSong is what keeps kVoteBias
// minus a word's index above zero.
size_t FingerprintIndex::QueryWords(const uint32_t* words, size_t count) {
    if (words == nullptr) return 0;
    count = std::min(count, kMaxWordsPerSong);
    while (count > 0 && words[count - 1] == 0) --count;
    return count;
}

namespace {

// Fills in the best candidate even when the decision was no match, so callers have to look at
// matched before they use the song. Without a candidate those fields keep their defaults.
MatchResult ResultOf(const CandidateSet& set, const Decision& decision) {
    MatchResult r;
    r.matched = decision.matched;
    r.score = decision.score;
    r.reason = decision.reason;
    if (set.any) {
        r.songId = set.best.songId;
        r.offset = set.best.offset;
        r.bitErrorRate = set.best.bitErrorRate;
        r.overlapWords = set.best.overlapWords;
        r.votes = set.best.votes;
    }
    return r;
}

}  // namespace

// Tries the cheap vote first and goes on only while the decision is no match: flipped keys next,
// then the time scales. Each step passes its best alignments on in voted, so a later one can
// re-align songs that an earlier one saw but did not accept.
MatchResult FingerprintIndex::Match(const uint32_t* words, size_t count) const {
    MatchResult none;
    if (builder_ || !image_.Loaded()) return none;
    count = QueryWords(words, count);
    if (count == 0) return none;
    if (!QueryCarriesInformation(words, count, params_.information)) {
        none.reason = MatchReason::LowInformation;
        return none;
    }

    // The evidence costs a read of the song and some 60 alignments, as much again as a lookup
    // that finds its song at once: it is measured only where the decision reads it, between the
    // clear and the highest rate, and once per candidate.
    const auto decide = [&](CandidateSet& set) {
        MeasureWhereDecisive(words, count, set);
        return Decide(set, params_.decision);
    };
    // One lease serves all votes of this query, one after another. A candidate set owns what it
    // holds, so it stays valid when the next vote overwrites the buffers.
    ScratchLease lease(*this);
    CandidateSet set = VoteAndScore(words, count, false, lease.Get());
    Decision decision = decide(set);
    // The best candidate of each vote at the query's own scale, for the search over scales.
    std::vector<CandidateSet> voted = VotedAtOwnScale(set, CandidateSet());
    size_t ordinary = voted.size();  // the rest are drifting windows' songs
    // Heavy noise, strong compression or a shift of a fraction of a frame can leave no query
    // word whose key bits survive intact, while the bit error rate over the alignment stays
    // low. Only then does the matcher pay for the second, wider vote.
    if (!decision.matched && params_.secondVote) {
        std::vector<CandidateSet> drifting;
        const CandidateSet wide = VoteAndScore(words, count, true, lease.Get(), 0,
                                               params_.driftCandidates > 0 ? &drifting : nullptr);
        // Both votes are recorded separately before the merge below overwrites set, so the search
        // over scales still sees the best of each.
        voted = VotedAtOwnScale(set, wide);
        // Added up before the merge and put back after it, so the result reports the work of both
        // votes whatever the merge leaves in that field.
        const size_t walked = set.postingsWalked + wide.postingsWalked;
        set = MergeCandidateSets(set, wide);
        set.postingsWalked = walked;
        decision = decide(set);
        // Has to be taken before the drifting songs are appended. With 2 voted sets and 3 drifting
        // ones it stays 2, and entries 2 to 4 get the wider search range in SearchScalesOf.
        ordinary = voted.size();
        AddDriftingSongs(set, drifting, voted);
    }
    // Speed and tempo changes: the query read at other time scales, each decided on its own
    // (its evidence is of the rescaled words); the lowest rate that matches wins.
    if (!decision.matched && !params_.timeScales.empty()) {
        std::vector<ScaleSets> scales = SearchScalesOf(words, count, voted, lease.Get(), ordinary);
        ChooseAtScales(scales, voted, params_.decision, set, decision);
    }
    MatchResult result = ResultOf(set, decision);
    result.postingsWalked = set.postingsWalked;
    return result;
}

// Appends the drifting windows whose song is not yet listed near the same offset. Since voted
// grows as the loop runs, two windows on the same spot are also added once. With driftWindowBits 8
// the width is 256: a song voted at offset 100 covers its window at 300, but not one at 400.
void FingerprintIndex::AddDriftingSongs(const CandidateSet& decided, std::vector<CandidateSet>& drifting,
                                        std::vector<CandidateSet>& voted) const {
    const auto width = int64_t{1} << params_.driftWindowBits;
    for (CandidateSet& d : drifting) {
        const bool known = std::any_of(voted.begin(), voted.end(), [&](const CandidateSet& v) {
            return v.best.songId == d.best.songId &&
                   std::abs(int64_t{v.best.offset} - d.best.offset) <= width;
        });
        if (known) continue;
        // Held, as a voted song is, against the other songs the votes scored.
        d.otherSongRate = d.best.songId == decided.best.songId
                              ? decided.otherSongRate
                              : std::min(decided.best.bitErrorRate, decided.otherSongRate);
        voted.push_back(std::move(d));
    }
}

// Scores the rescaled query against one song at each offset the scale could have moved it to, and
// keeps the lowest rate. No new vote is taken, so the votes and the song are those of the query's
// own scale.
CandidateSet FingerprintIndex::RealignAtScale(const uint32_t* scaled, size_t scaledCount, size_t queryCount,
                                              double scale, const CandidateSet& voted,
                                              const std::vector<uint32_t>& song, uint32_t spread) const {
    CandidateSet out;
    if (!voted.any || song.empty()) return out;
    // The vote lined query word i up with song word i + offset somewhere in the query; at the
    // right scale the same pair sits at i * scale + offset', so offset' lies between the voted
    // offset and offset - i * (scale - 1) for some i of the query.
    const int64_t drift = std::llround(static_cast<double>(queryCount) * (scale - 1.0));
    // For 1000 words at scale 1.02 the drift is 20, so a voted offset of 500 is searched from 480
    // to 500, plus alignRadius on both sides. Below scale 1 the drift is negative and b lies above
    // a, hence the min and max.
    const int64_t a = voted.best.offset, b = voted.best.offset - drift;
    const int64_t from = std::min(a, b) - params_.alignRadius,
                  to = std::max(a, b) + spread + params_.alignRadius;
    for (int64_t offset = from; offset <= to; ++offset) {
        const AlignedErrors e =
            CompareInformative(scaled, scaledCount, song.data(), song.size(), offset, params_.information);
        // Stricter than VoteAndScore, which also accepts a short song: many offsets are tried
        // here, and only an ordinary overlap counts.
        if (ClassifyOverlapAt(scaledCount, song.size(), offset, e.overlapWords, params_.overlap) !=
            OverlapKind::Ordinary)
            continue;
        const double rate = e.Rate();
        // Strictly lower, so of equal rates the first, lowest offset stays.
        if (out.any && rate >= out.best.bitErrorRate) continue;
        out.any = true;
        out.bestSlot = voted.bestSlot;
        out.best.songId = voted.best.songId;
        out.best.votes = voted.best.votes;
        out.best.offset = static_cast<int32_t>(offset);
        out.best.bitErrorRate = rate;
        out.best.overlapWords = e.overlapWords;
    }
    // Other songs were scored at the query's own scale only.
    out.otherSongRate = voted.otherSongRate;
    return out;
}

// Takes the words as they come, without the trimming and information test of QueryToMatch. The
// caller must keep count within kMaxWordsPerSong.
CandidateSet FingerprintIndex::ScoreCandidates(const uint32_t* words, size_t count, bool wideVote) const {
    if (builder_ || !image_.Loaded() || count == 0) return CandidateSet();
    ScratchLease lease(*this);
    return VoteAndScore(words, count, wideVote, lease.Get());
}

// Reads the song again, because the scratch buffer holds whichever song was scored last. The
// evidence is written into set.best, where Decide looks for it.
void FingerprintIndex::MeasureBest(const uint32_t* words, size_t count, CandidateSet& set) const {
    if (!set.any) return;
    std::vector<uint32_t> song;
    try {
        song = SongWords(set.bestSlot);
    } catch (const IndexFileError&) {
        damaged_ = true;
        return;  // no evidence: the decision finds no block below chance
    }
    MeasureEvidence(words, count, song.data(), song.size(), params_.overlap.minWords, params_.information,
                    set.best);
}

// With a clearRate of 0.25 and a maxRate of 0.35, say, a rate of 0.30 is measured while 0.25 and
// 0.36 are not. Filled blockRates mean the candidate was measured before, so calling this twice
// does not read the song twice.
void FingerprintIndex::MeasureWhereDecisive(const uint32_t* words, size_t count, CandidateSet& set) const {
    const double rate = set.best.bitErrorRate;
    if (set.any && !set.best.shortSong && set.best.blockRates.empty() && rate > params_.decision.clearRate &&
        rate <= params_.decision.maxRate)
        MeasureBest(words, count, set);
}

// The same gates as in Match, folded into one number: 0 means there is nothing to look up,
// whatever the cause. Otherwise it is the trimmed count, which the caller has to use from then on.
size_t FingerprintIndex::QueryToMatch(const uint32_t* words, size_t count) const {
    if (builder_ || !image_.Loaded()) return 0;
    count = QueryWords(words, count);
    if (count == 0 || !QueryCarriesInformation(words, count, params_.information)) return 0;
    return count;
}

// The voting step of Match alone, for a caller that puts the rankings of several indexes together
// and decides later. Evidence is measured now, while this index can still read its songs.
std::vector<ScoredAlignment> FingerprintIndex::VoteStage(const uint32_t* words, size_t count,
                                                         bool wideVote) const {
    std::vector<ScoredAlignment> ranked;
    count = QueryToMatch(words, count);
    if (count == 0) return ranked;
    ScratchLease lease(*this);
    VoteAndScore(words, count, wideVote, lease.Get(), 0, nullptr, &ranked);
    MeasureEachBest(words, count, ranked);
    return ranked;
}

void FingerprintIndex::MeasureEachBest(const uint32_t* words, size_t count,
                                       std::vector<ScoredAlignment>& ranked) const {
    // A front keeps some of the first alignments of every index's ranking; whichever it keeps,
    // its best candidate is one that was the best of this ranking up to some alignment.
    double best = 2.0;
    // Goes through the ranking with a running minimum. For rates 0.40, 0.45 and 0.31 the first and
    // third are considered; the second is not the best of any leading stretch. The start value of
    // 2 lies above every rate, so the first song always passes.
    for (ScoredAlignment& a : ranked) {
        for (ScoredSong& s : a.songs) {
            if (s.rate >= best) continue;
            best = s.rate;
            CandidateSet one;
            one.any = true;
            one.bestSlot = s.slot;
            one.best.songId = s.songId;
            one.best.offset = s.offset;
            one.best.bitErrorRate = s.rate;
            one.best.shortSong = s.shortSong;
            MeasureWhereDecisive(words, count, one);
            // Nothing was measured if both fields are as they started: the rate was not in the
            // decisive range, or the song could not be read. Then measured stays unset.
            if (one.best.blockRates.empty() && one.best.offAlignmentRate == 1.0) continue;
            s.measured = true;
            s.blockRates = std::move(one.best.blockRates);
            s.offAlignmentRate = one.best.offAlignmentRate;
        }
    }
}

// The scale step for songs that votes found here or in another index. The list keeps one entry per
// given song, at the same place, so entry k of realigned belongs to songs[k] whichever index
// answers. All entries count as ordinary, so none gets the drifting range.
std::vector<ScaleSets> FingerprintIndex::SearchScales(const uint32_t* words, size_t count,
                                                      const std::vector<VotedSong>& songs) const {
    count = QueryToMatch(words, count);
    if (count == 0) return {};
    std::vector<CandidateSet> voted(songs.size());
    for (size_t k = 0; k < songs.size(); ++k) {
        const std::optional<size_t> slot = SlotOf(songs[k].songId);
        if (!slot) continue;  // another index's song: no candidate here
        voted[k].any = true;
        voted[k].bestSlot = *slot;
        voted[k].best.songId = songs[k].songId;
        voted[k].best.offset = songs[k].offset;
    }
    ScratchLease lease(*this);
    return SearchScalesOf(words, count, voted, lease.Get(), voted.size(), true);
}

// Each voted song is read once and then used for all scales. A query at one scale yields two kinds
// of candidates: the voted songs re-aligned, and those of a fresh vote.
std::vector<ScaleSets> FingerprintIndex::SearchScalesOf(const uint32_t* words, size_t count,
                                                        const std::vector<CandidateSet>& voted,
                                                        Scratch& memory, size_t ordinary,
                                                        bool alignments) const {
    std::vector<ScaleSets> out;
    std::vector<std::vector<uint32_t>> votedSongs;
    for (const CandidateSet& v : voted) {
        try {
            votedSongs.push_back(v.any ? SongWords(v.bestSlot) : std::vector<uint32_t>());
        } catch (const IndexFileError&) {
            damaged_ = true;
            // An empty song keeps votedSongs in step with voted. RealignAtScale returns no
            // candidate for it.
            votedSongs.emplace_back();
        }
    }
    std::vector<uint32_t>& scaled = memory.scaled;
    for (const double scale : params_.timeScales) {
        // An entry is made for each scale, and realigned gets its full size, even when rescaling
        // leaves no words. Positions in the result therefore follow timeScales and voted.
        ScaleSets& at = out.emplace_back();
        RescaleQuery(words, count, scale, kMaxWordsPerSong, scaled);
        at.realigned.resize(voted.size());
        if (scaled.empty()) continue;
        // A speed change (resampled) moves every band as well, so few keys survive for a
        // new vote; the song the votes found at the query's own scale is re-aligned instead.
        for (size_t k = 0; k < voted.size(); ++k) {
            // A drifting window's song may lie anywhere in the window.
            const uint32_t spread = k >= ordinary ? uint32_t{1} << params_.driftWindowBits : 0;
            at.realigned[k] =
                RealignAtScale(scaled.data(), scaled.size(), count, scale, voted[k], votedSongs[k], spread);
            MeasureWhereDecisive(scaled.data(), scaled.size(), at.realigned[k]);
        }
        // A tempo change keeps the bands: the rescaled query votes again.
        at.voted =
            VoteAndScore(scaled.data(), scaled.size(), params_.wideVoteAtScales, memory,
                         params_.candidatesAtScales, nullptr, alignments ? &at.votedAlignments : nullptr);
        MeasureWhereDecisive(scaled.data(), scaled.size(), at.voted);
        if (alignments) MeasureEachBest(scaled.data(), scaled.size(), at.votedAlignments);
    }
    return out;
}

// Searches the ids one by one, as nothing here promises that they are sorted. If an id occurs
// twice, the first slot is returned.
std::optional<size_t> FingerprintIndex::SlotOf(uint32_t songId) const {
    for (const IndexPart& part : image_.Parts()) {
        const uint32_t* end = part.ids + part.songCount;
        const uint32_t* at = std::find(part.ids, end, songId);
        if (at != end) return static_cast<size_t>(part.firstSong) + static_cast<size_t>(at - part.ids);
    }
    return std::nullopt;
}

// Votes part by part, keeps the leading alignments of all parts, then scores the songs under each
// of them. A keep of 0 stands for params_.candidates. The ranking goes to scored and the drifting
// windows to drifting when these are given; both are cleared first.
CandidateSet FingerprintIndex::VoteAndScore(const uint32_t* words, size_t count, bool flipProbes,
                                            Scratch& memory, size_t keep, std::vector<CandidateSet>* drifting,
                                            std::vector<ScoredAlignment>* scored) const {
    if (keep == 0) keep = params_.candidates;
    const auto& parts = image_.Parts();
    std::vector<Candidate> candidates, driftingCandidates;
    std::vector<Probe>& probes = memory.probes;
    std::vector<uint32_t>& votes = memory.votes;
    size_t walked = 0;
    for (size_t partIndex = 0; partIndex < parts.size(); ++partIndex) {
        const IndexPart& part = parts[partIndex];
        // The key is the top keyBits bits of a word. With 20 bits the shift is 12, and word
        // 0xABCDE123 gives key 0xABCDE.
        const unsigned shift = 32 - part.keyBits;
        probes.clear();
        size_t lookups = 0;
        uint64_t walk = 0;
        // Lookups of empty buckets count too, so the budget below follows the number of keys
        // tried, not the number found. The entry after a bucket's own is its end.
        const auto probe = [&](uint32_t key, uint32_t bias) {
            ++lookups;
            const uint32_t first = part.buckets[key];
            const uint32_t last = part.buckets[key + 1];
            if (last == first) return;
            probes.push_back(Probe{key, first, last, bias});
            walk += last - first;
        };
        for (size_t i = 0; i < count; ++i) {
            if (!VotingWord(words, i, params_.information)) continue;
            const uint32_t key = words[i] >> shift;
            const auto bias = static_cast<uint32_t>(kVoteBias - static_cast<int64_t>(i));
            probe(key, bias);
            // Each key bit is flipped in turn, so a word whose key has one wrong bit still finds
            // its bucket. A key of 20 bits costs 21 lookups in place of 1, all voting with the
            // same bias.
            if (flipProbes)
                for (unsigned b = 0; b < part.keyBits; ++b) probe(key ^ (uint32_t{1} << b), bias);
        }
        // The budget: a multiple of what the probes hold on average. Past it, the smallest
        // buckets are walked first.
        const double perBucket = std::max(
            1.0, static_cast<double>(part.postingCount) / static_cast<double>(uint64_t{1} << part.keyBits));
        // A part with 2^20 buckets and 2^22 postings holds 4 per bucket, so 100 lookups at a
        // postingBudget of 8 may walk 3200 postings. The floor of 1 per bucket keeps a sparse part
        // from getting almost none.
        const auto budget =
            static_cast<uint64_t>(params_.postingBudget * perBucket * static_cast<double>(lookups));
        if (walk > budget) {
            // The stable sort leaves buckets of equal size in query order, so the same query
            // always walks the same ones.
            std::stable_sort(probes.begin(), probes.end(), [](const Probe& a, const Probe& b) {
                return a.last - a.first < b.last - b.first;
            });
            uint64_t taken = 0;
            // This keep counts probes and hides the parameter of the same name, which counts
            // alignments. Buckets are taken whole, up to the first that does not fit: with a
            // budget of 10 and sizes 2, 3, 4 and 6, three are walked and walk becomes 9.
            size_t keep = 0;
            while (keep < probes.size() && taken + (probes[keep].last - probes[keep].first) <= budget) {
                taken += probes[keep].last - probes[keep].first;
                ++keep;
            }
            probes.resize(keep);
            walk = taken;
        }
        walked += static_cast<size_t>(walk);
        // One slot per posting, sized beforehand because the walk writes through a bare pointer
        // without a bounds test. The resize after the walk cuts off slots that skipped postings
        // left unfilled; stale votes from an earlier use would otherwise be counted.
        votes.resize(static_cast<size_t>(walk));
        uint32_t* vote = votes.data();
        // Each probe's postings lie anywhere in gigabytes and cost a miss of every cache; the
        // walk overlaps the misses by asking for the postings a few probes ahead.
        constexpr size_t kProbesAhead = 8;
        for (size_t k = 0; k < probes.size(); ++k) {
            if (k + kProbesAhead < probes.size()) {
                const Probe& ahead = probes[k + kProbesAhead];
                __builtin_prefetch(part.BucketByte(ahead.key, ahead.first));
                // The byte before the bucket's end, so a bucket that crosses a cache line has its
                // last line asked for as well.
                __builtin_prefetch(part.BucketByte(ahead.key + 1, ahead.last) - 1);
            }
            const Probe& p = probes[k];
            part.ForEachPosting(p.key, p.first, p.last, [&](uint64_t at) {
                // A posting outside the part's words can only come from a damaged file.
                if (at < part.wordCount) *vote++ = static_cast<uint32_t>(at) + p.bias;
            });
        }
        votes.resize(static_cast<size_t>(vote - votes.data()));
        for (const VotedAlignment& a : memory.counter.Best(votes, params_.minVotes, keep)) {
            candidates.push_back(Candidate{partIndex, a});
        }
        if (drifting != nullptr)
            for (const VotedAlignment& a :
                 DriftingWindows(votes, params_.driftWindowBits, params_.minDriftVotes,
                                 params_.driftCandidates, memory.counter, memory.coarse))
                driftingCandidates.push_back(Candidate{partIndex, a});
    }
    // Three parts with ten alignments each are cut back to the best ten of all. partial_sort is
    // not stable, so ties on the count are broken by part and vote to keep the outcome repeatable.
    if (parts.size() > 1) {
        const size_t kept = std::min(candidates.size(), keep);
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept),
                          candidates.end(), [](const Candidate& a, const Candidate& b) {
                              if (a.alignment.count != b.alignment.count)
                                  return a.alignment.count > b.alignment.count;
                              return a.part != b.part ? a.part < b.part : a.alignment.vote < b.alignment.vote;
                          });
        candidates.resize(kept);
    }

    // The best alignment of each song scored; the lowest is the best candidate, and the lowest
    // of any other song is what the query gives a song it was not taken from.
    std::vector<ScoredAlignment> local;
    std::vector<ScoredAlignment>& ranked = scored != nullptr ? *scored : local;
    ranked.clear();
    std::vector<uint32_t>& song = memory.song;
    for (const Candidate& c : candidates) {
        const IndexPart& part = parts[c.part];
        // An entry is made even if no song ends up in it, so the ranking keeps the place of each
        // alignment.
        ScoredAlignment& a = ranked.emplace_back();
        a.votes = c.alignment.count;
        // Where query word 0 lies in the part; every song the query overlaps there is scored.
        const int64_t begin = static_cast<int64_t>(c.alignment.vote) - kVoteBias;
        // If query word 30 meets part word 10, begin is -20: the query starts before the part
        // does. The song lookup then uses from, which is 0, while the offset stays negative.
        const int64_t end = begin + static_cast<int64_t>(count);
        const int64_t from = std::max<int64_t>(begin, 0);
        if (from >= static_cast<int64_t>(part.wordCount)) {
            a.songId = UINT32_MAX;  // behind the part's last song
            continue;
        }
        // Finds the last song that starts at or before from. With starts {0, 100, 250, 400} and
        // from 200, upper_bound stops at 250, and one step back gives song 1.
        size_t s = static_cast<size_t>(std::upper_bound(part.starts, part.starts + part.songCount + 1,
                                                        static_cast<uint32_t>(from)) -
                                       part.starts) -
                   1;
        a.songId = part.ids[s];
        a.at = begin - static_cast<int64_t>(part.starts[s]);
        // In that example a query of 100 words ends at 300, so song 2, which starts at 250, is
        // scored as well. A song that cannot be read still uses up one of the kSongsPerAlignment
        // places.
        for (size_t scoredSongs = 0;
             s < part.songCount && part.starts[s] < end && scoredSongs < kSongsPerAlignment;
             ++s, ++scoredSongs) {
            const size_t songWords = part.starts[s + 1] - part.starts[s];
            song.resize(songWords);
            try {
                image_.ReadWords(part, part.starts[s], songWords, song.data());
            } catch (const IndexFileError&) {
                damaged_ = true;
                continue;  // a song that cannot be read is no candidate
            }
            ScoredSong scoredSong;
            scoredSong.slot = static_cast<size_t>(part.firstSong) + s;
            scoredSong.songId = part.ids[s];
            bool any = false;
            // Tries 2 * alignRadius + 1 offsets around the vote and keeps the lowest rate, the
            // first one on a tie. Overlaps that are too small are passed over, since a few words
            // can agree by chance.
            for (int d = -params_.alignRadius; d <= params_.alignRadius; ++d) {
                const int64_t offset = begin - static_cast<int64_t>(part.starts[s]) + d;
                const AlignedErrors e =
                    CompareInformative(words, count, song.data(), songWords, offset, params_.information);
                const OverlapKind kind =
                    ClassifyOverlapAt(count, songWords, offset, e.overlapWords, params_.overlap);
                if (kind == OverlapKind::TooSmall) continue;
                const double rate = e.Rate();
                if (any && rate >= scoredSong.rate) continue;
                any = true;
                scoredSong.offset = static_cast<int32_t>(offset);
                scoredSong.rate = rate;
                scoredSong.overlapWords = e.overlapWords;
                scoredSong.shortSong = kind == OverlapKind::ShortSong;
            }
            // A song with no sufficient overlap at any offset is left out of the ranking.
            if (any) a.songs.push_back(std::move(scoredSong));
        }
    }
    CandidateSet set = SetOfAlignments(ranked);
    set.postingsWalked = walked;
    if (drifting != nullptr) {
        drifting->clear();
        // The strongest windows of all parts come first, with ties left in part order.
        std::stable_sort(
            driftingCandidates.begin(), driftingCandidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.alignment.count > b.alignment.count; });
        for (const Candidate& c : driftingCandidates) {
            // Tested against the windows kept, so one that points outside the part's songs does
            // not use up a place.
            if (drifting->size() >= params_.driftCandidates) break;
            const IndexPart& part = parts[c.part];
            // The song that holds the middle of the query where the window puts its first word.
            const int64_t begin = static_cast<int64_t>(c.alignment.vote) - kVoteBias;
            // A window gives only a rough place, so its first word may fall in the song before.
            // For 100 words from part word 900, the song that holds word 950 is taken.
            const int64_t middle = begin + static_cast<int64_t>(count / 2);
            if (middle < 0 || middle >= static_cast<int64_t>(part.wordCount)) continue;
            const size_t s =
                static_cast<size_t>(std::upper_bound(part.starts, part.starts + part.songCount + 1,
                                                     static_cast<uint32_t>(middle)) -
                                    part.starts) -
                1;
            if (s >= part.songCount) continue;
            // No rate is measured for a window. It only marks a song and a rough offset, from
            // which RealignAtScale searches the width of the window.
            CandidateSet window;
            window.any = true;
            window.bestSlot = static_cast<size_t>(part.firstSong) + s;
            window.best.songId = part.ids[s];
            window.best.offset = static_cast<int32_t>(begin - static_cast<int64_t>(part.starts[s]));
            window.best.votes = c.alignment.count;
            drifting->push_back(std::move(window));
        }
    }
    return set;
}

}  // namespace lumoreco::server::matching
