#include "service/RecognitionService.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <utility>

#include "catalogue/SignatureLearning.h"
#include "common/WireFormat.h"
#include "matching/InformationRule.h"
#include "matching/MatchDecision.h"
#include "service/ClientKey.h"
#include "wire/AnswerBuilder.h"
#include "wire/QueryLineParser.h"

namespace lumoreco::server {

namespace {

// Field 10 of a found line: how the answer settled and, for a decision made here, its score.
constexpr const char* kSignatureEvidence = "settled=signature";
constexpr const char* kFingerprintEvidence = "settled=fingerprint";

// "settled=fingerprint-<reason>;score=<score>", or "settled=fingerprint" without a reason (a
// partition that does not send its decision).
std::string FingerprintEvidence(const std::string& reason, double score) {
    if (reason.empty()) return kFingerprintEvidence;
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", std::clamp(score, 0.0, 1.0));
    return std::string(kFingerprintEvidence) + "-" + reason + common::wire::kEvidenceSeparator +
           std::string(common::wire::kEvidenceScore) + text;
}

// Longest answer lines, line feed included, that the library always reads whole.
constexpr size_t kSignatureAnswerLineBytes = common::wire::kSignatureAnswerLineBytes;
constexpr size_t kFingerprintAnswerLineBytes = common::wire::kFingerprintAnswerLineBytes;

// Whether a fingerprint is one the matcher would look up: what is left after the padding
// carries enough information.
bool CarriesInformation(const std::vector<uint32_t>& words, const matching::InformationParams& params) {
    const size_t count = matching::FingerprintIndex::QueryWords(words.data(), words.size());
    return count > 0 && matching::QueryCarriesInformation(words.data(), count, params);
}

uint64_t MixBits(uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The pick needs no secret: an attacker gains nothing from knowing which outsiders verify, and
// with one pick everywhere every replica and front sends the same clients to verify.
constexpr uint64_t kVerificationSeed = 0x6C756D6F7265636Full;

}  // namespace

std::shared_ptr<const matching::FingerprintIndex> BuildIndex(CatalogueStore& store,
                                                             const matching::MatcherParams& params,
                                                             const matching::IndexStorage& storage,
                                                             std::optional<size_t> partition) {
    auto index = std::make_shared<matching::FingerprintIndex>(params, storage);
    const auto add = [&](uint32_t id, std::vector<uint32_t> words) { index->Add(id, words); };
    if (partition) {
        store.ForEachFingerprintInPartition(*partition, add);
    } else {
        store.ForEachFingerprint(add);
    }
    index->Freeze();
    return index;
}

RecognitionService::RecognitionService(CatalogueStore& store, ServiceSettings settings,
                                       FingerprintFanOut* partitions)
    : store_(store),
      settings_(settings),
      metrics_(settings.metrics != nullptr ? *settings.metrics : ownMetrics_),
      partitions_(partitions),
      unknown_(settings.unknownTtl, settings.unknownCapacity, settings.unknownPerClient),
      verificationSeed_(settings.verificationSeed != 0 ? settings.verificationSeed : kVerificationSeed),
      learning_(store, settings.learning, settings.learningQueue,
                [this](std::optional<LearnOutcome> outcome) { CountClaim(outcome); }) {
    indexedState_.changes = INT64_MIN;  // no state yet: the first look builds
    metrics_.Gauge(
        "lumoreco_index_songs", "Songs in the fingerprint index held now.",
        [this] { return static_cast<double>(IndexedSongs()); }, this);
    if (partitions_ != nullptr) return;  // the partitions keep the index
    metrics_.Gauge(
        "lumoreco_index_build_seconds", "How long the index held now took to map or build.",
        [this] { return lastBuildSeconds_.load(); }, this);
    metrics_.Gauge(
        "lumoreco_index_installed_timestamp_seconds",
        "When the index held now was put in place (seconds since the epoch).",
        [this] { return installedAtUnixSeconds_.load(); }, this);
    metrics_.Gauge(
        "lumoreco_index_age_seconds", "Seconds since the index held now was put in place.",
        [this] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            return std::chrono::duration<double>(now).count() - installedAtUnixSeconds_.load();
        },
        this);
    metrics_.Gauge(
        "lumoreco_index_catalogue_changes",
        "The catalogue's change counter that the index held now was made from.",
        [this] { return static_cast<double>(installedChanges_.load()); }, this);
    if (!settings_.verifyInBackground || !StartFromFileCheckedBeside()) RefreshIndex();
    if (settings_.watchInterval.count() > 0) watcher_ = std::thread([this] { WatchCatalogue(); });
}

namespace {

matching::IndexSource SourceOf(const CatalogueState& state) {
    matching::IndexSource source;
    source.identity = state.identity;
    source.changeStamp = state.changes;
    source.digest = state.digest;
    return source;
}

// What no catalogue is in: the first look at the catalogue always builds.
constexpr CatalogueState kNoState{0, INT64_MIN, 0};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void RecognitionService::FlushLearning() { learning_.Flush(); }

LearningCounts RecognitionService::Learning() const { return learning_.Counts(); }

std::shared_ptr<const matching::FingerprintIndex> RecognitionService::Index() const {
    return std::atomic_load(&index_);
}

std::shared_ptr<const matching::FingerprintIndex> RecognitionService::WaitForIndex(
    const RequestContext& context) const {
    if (auto index = Index()) return index;
    std::unique_lock<std::mutex> lock(readyMutex_);
    const auto there = [&] { return Index() != nullptr; };
    if (context.deadline == RequestContext::Clock::time_point::max()) {
        ready_.wait(lock, there);
    } else {
        ready_.wait_until(lock, context.deadline, there);
    }
    return Index();
}

size_t RecognitionService::IndexedSongs() const {
    if (partitions_ != nullptr) return partitions_->IndexedSongs();
    const auto index = Index();
    // An index file being checked at start is counted: it answers as soon as it has passed.
    return index ? index->SongCount() : pendingSongs_.load();
}

std::string RecognitionService::IndexOrigin() const {
    std::lock_guard<std::mutex> lock(originMutex_);
    return indexOrigin_;
}

uint64_t RecognitionService::IndexSubset() const {
    return settings_.partition ? *settings_.partition + 1 : 0;
}

RecognitionService::BuiltIndex RecognitionService::MakeIndex(const CatalogueState& state,
                                                             bool tryFile) const {
    const auto t0 = std::chrono::steady_clock::now();
    BuiltIndex built;
    std::string reason;
    if (!settings_.indexFile.empty() && tryFile) {
        built.index = matching::FingerprintIndex::OpenSnapshot(
            settings_.indexFile, settings_.matcher, SourceOf(state), &reason, IndexSubset(),
            matching::FingerprintIndex::SnapshotCheck::Whole, settings_.indexThreads);
        built.origin = built.index ? "mapped " + settings_.indexFile : "built (" + reason + ")";
    }
    if (!built.index) {
        matching::IndexStorage storage;
        storage.file = settings_.indexFile;
        storage.source = SourceOf(state);
        storage.threads = settings_.indexThreads;
        storage.subset = IndexSubset();
        storage.cancel = settings_.cancel;
        try {
            built.index = BuildIndex(store_, settings_.matcher, storage, settings_.partition);
        } catch (const matching::IndexFileError& e) {
            // The file is a convenience: an index that cannot be kept there is held in memory.
            storage.file.clear();
            built.index = BuildIndex(store_, settings_.matcher, storage, settings_.partition);
            built.origin = std::string("built in memory (") + e.what() + ")";
        }
        if (built.origin.empty()) built.origin = "built in memory";
    }
    built.took = std::chrono::steady_clock::now() - t0;
    return built;
}

void RecognitionService::Install(BuiltIndex built, const CatalogueState& state) {
    // The origin and state first: whoever sees the new index also sees where it came from.
    {
        std::lock_guard<std::mutex> originLock(originMutex_);
        indexedState_ = state;
        indexOrigin_ = std::move(built.origin);
    }
    {
        std::lock_guard<std::mutex> readyLock(readyMutex_);
        std::atomic_store(&index_, built.index);
    }
    ready_.notify_all();
    lastBuild_ = built.took;
    installedChanges_ = state.changes;
    lastBuildSeconds_ = std::chrono::duration<double>(built.took).count();
    installedAtUnixSeconds_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    metrics_
        .Counter("lumoreco_index_installs_total",
                 "Indexes put in place: at start and after catalogue changes.")
        .Add();
}

bool RecognitionService::StartFromFileCheckedBeside() {
    if (settings_.indexFile.empty()) return false;
    const CatalogueState state = store_.State();
    std::string reason;
    std::shared_ptr<matching::FingerprintIndex> snapshot = matching::FingerprintIndex::OpenSnapshot(
        settings_.indexFile, settings_.matcher, SourceOf(state), &reason, IndexSubset(),
        matching::FingerprintIndex::SnapshotCheck::Deferred);
    if (!snapshot) return false;
    std::lock_guard<std::mutex> lock(rebuildMutex_);
    {
        std::lock_guard<std::mutex> originLock(originMutex_);
        indexedState_ = state;
        indexOrigin_ = "mapped " + settings_.indexFile + ", being checked";
    }
    rebuilding_ = true;
    pendingSongs_ = snapshot->SongCount();
    rebuilder_ = std::thread([this, snapshot, state] {
        const auto t0 = std::chrono::steady_clock::now();
        BuiltIndex built;
        try {
            snapshot->Verify(settings_.indexThreads, settings_.cancel);
            built.index = snapshot;
            built.took = std::chrono::steady_clock::now() - t0;
            char took[32];
            std::snprintf(took, sizeof took, "%.2f s", Seconds(built.took));
            built.origin = "mapped " + settings_.indexFile + ", checked in " + took;
        } catch (const matching::IndexBuildCancelled&) {
            built.origin = "none: the program is stopping";
        } catch (const matching::IndexFileError& e) {
            try {
                built = MakeIndex(state, false);
                built.origin += std::string(", after ") + e.what();
            } catch (const std::exception& failed) {
                built.origin =
                    std::string("none: ") + e.what() + ", and the build failed (" + failed.what() + ")";
            }
        } catch (const std::exception& e) {
            built.origin = std::string("none: the check failed (") + e.what() + ")";
        }
        std::lock_guard<std::mutex> done(rebuildMutex_);
        if (built.index) {
            Install(std::move(built), state);
        } else {
            std::lock_guard<std::mutex> originLock(originMutex_);
            indexedState_ = kNoState;  // the next look at the catalogue builds
            indexOrigin_ = std::move(built.origin);
        }
        rebuilding_ = false;
    });
    return true;
}

RecognitionService::~RecognitionService() {
    metrics_.RemoveGauges(this);
    {
        std::lock_guard<std::mutex> lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Nothing else calls in now; the rebuilder takes rebuildMutex_ as it ends.
    if (rebuilder_.joinable()) rebuilder_.join();
}

void RecognitionService::WatchCatalogue() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    while (!watchWake_.wait_for(lock, settings_.watchInterval, [&] { return stopping_; })) {
        lock.unlock();
        try {
            RefreshIndex();
        } catch (const std::exception&) {
            // A catalogue that cannot be read now (a lost connection) is looked at again later;
            // the index in place stays.
        }
        lock.lock();
    }
}

void RecognitionService::RefreshIndex() {
    if (partitions_ != nullptr) return;  // the partitions keep the index
    // Most calls find nothing changed: one small read of the catalogue, no lock held for it.
    {
        const CatalogueState state = store_.State();
        std::lock_guard<std::mutex> originLock(originMutex_);
        if (state == indexedState_) return;
    }
    // One thread rebuilds; the others wait for a quick rebuild, which answers them with the
    // songs added a moment ago, or go on with the index they hold beside a slow one.
    std::unique_lock<std::mutex> lock(rebuildMutex_);
    if (rebuilding_) return;
    // Read again under the lock, before the fingerprints: a change while they are read leaves
    // the index a change behind, and the next look builds again.
    const CatalogueState state = store_.State();
    {
        std::lock_guard<std::mutex> originLock(originMutex_);
        if (state == indexedState_ && Index()) return;
    }
    if (!Index() || lastBuild_ <= settings_.inlineRebuild) {
        Install(MakeIndex(state), state);
        return;
    }
    // The last rebuilder has ended (it clears rebuilding_ as its last act under the lock).
    if (rebuilder_.joinable()) rebuilder_.join();
    rebuilding_ = true;
    {
        std::lock_guard<std::mutex> originLock(originMutex_);
        indexedState_ = state;
    }
    rebuilder_ = std::thread([this, state] {
        BuiltIndex built;
        try {
            built = MakeIndex(state);
        } catch (const std::exception& e) {
            // The index held stays; the next look after the catalogue moves again tries anew.
            built.origin = std::string("kept: the rebuild failed (") + e.what() + ")";
        }
        std::lock_guard<std::mutex> done(rebuildMutex_);
        if (built.index) {
            Install(std::move(built), state);
        } else {
            std::lock_guard<std::mutex> originLock(originMutex_);
            indexOrigin_ = std::move(built.origin);
        }
        rebuilding_ = false;
    });
}

QueryStatus RecognitionService::Answer(const RequestContext& context, std::string_view body,
                                       std::string& answer, QueryStats& stats) {
    QueryInProgress query;
    query.context = context;
    Begin(query, body);
    while (!query.status) Continue(query, query.lines.size());
    answer = std::move(query.answer);
    stats = std::move(query.stats);
    return *query.status;
}

void RecognitionService::Begin(QueryInProgress& query, std::string_view body) {
    query.answer.clear();
    query.stats = QueryStats();
    query.next = 0;
    query.status.reset();
    query.lines = SplitQueryLines(body, settings_.maxLinesPerQuery);
    query.stats.lines = query.lines.size();
    if (query.lines.size() > settings_.maxLinesPerQuery) {
        query.status = QueryStatus::TooManyLines;
        return;
    }
    for (std::string_view line : query.lines) {
        if (!line.empty() && line[0] == '1') {
            RefreshIndex();
            // At start the index file may still be being checked.
            if (partitions_ == nullptr && !WaitForIndex(query.context)) {
                query.status = QueryStatus::Unsettled;
                return;
            }
            break;
        }
    }
    // A front that could not have the fingerprints matched still answers the lines that need
    // no match; a line that needs one leaves the request unsettled.
    if (partitions_ != nullptr) MatchOnPartitions(query.context, query.lines, query.remote, query.stats);
    if (query.lines.empty()) query.status = QueryStatus::Ok;
}

void RecognitionService::Continue(QueryInProgress& query, size_t lines) {
    if (query.status) return;
    const Asker asker{ClientKey(query.context.clientAddress), NetworkKey(query.context.clientAddress)};
    const size_t end = query.lines.size() - query.next > lines ? query.next + lines : query.lines.size();
    for (size_t& n = query.next; n < end; ++n) {
        const PartitionMatch* match =
            n < query.remote.size() && query.remote[n] ? &*query.remote[n] : nullptr;
        if (!AnswerLine(query.context, asker, query.lines[n], n, match, query.answer, query.stats)) {
            query.status = QueryStatus::Unsettled;
            return;
        }
    }
    if (query.next == query.lines.size()) query.status = QueryStatus::Ok;
}

void RecognitionService::MatchOnPartitions(const RequestContext& context,
                                           const std::vector<std::string_view>& lines,
                                           std::vector<std::optional<PartitionMatch>>& remote,
                                           QueryStats& stats) {
    // Every readable fingerprint line goes in the one round, also one whose signature will
    // answer it: the client sends fingerprints only for files its signature query left open.
    std::vector<std::vector<uint32_t>> fingerprints;
    std::vector<size_t> lineOf;
    for (size_t n = 0; n < lines.size(); ++n) {
        if (lines[n].empty() || lines[n][0] != '1') continue;
        auto line = ParseQueryLine(lines[n]);
        if (!line || line->kind != QueryKind::Fingerprint) continue;
        if (line->fingerprint.size() > kMaxFingerprintWords) line->fingerprint.resize(kMaxFingerprintWords);
        fingerprints.push_back(std::move(line->fingerprint));
        lineOf.push_back(n);
    }
    if (fingerprints.empty()) return;
    std::vector<PartitionMatch> best;
    if (!partitions_->MatchAll(context, fingerprints, best, stats.failure)) return;
    remote.assign(lines.size(), std::nullopt);
    for (size_t k = 0; k < lineOf.size() && k < best.size(); ++k) remote[lineOf[k]] = best[k];
}

bool RecognitionService::AnswerLine(const RequestContext& context, const Asker& asker, std::string_view text,
                                    size_t number, const PartitionMatch* remote, std::string& answer,
                                    QueryStats& stats) {
    const bool fingerprintLine = !text.empty() && text[0] == '1';
    if (context.Expired()) {
        if (fingerprintLine) return false;
        ++stats.open;
        answer += BuildCodeLine(kAnswerRetry);
        return true;
    }
    auto line = ParseQueryLine(text);
    if (!line) {
        ++stats.unreadable;
        // A fingerprint line that cannot be read cannot get any further: it ends as unknown. Any
        // other line is left open, so the client's fingerprint query gives it a chance.
        ++(fingerprintLine ? stats.unknown : stats.open);
        answer += BuildCodeLine(fingerprintLine ? kAnswerUnknown : kAnswerRetry);
        return true;
    }
    if (line->kind == QueryKind::Signature) {
        answer += AnswerSignature(asker, *line, stats);
        return true;
    }
    auto found = AnswerFingerprint(asker, *line, number, remote, stats);
    if (!found) return false;
    answer += *found;
    return true;
}

std::optional<SongFields> RecognitionService::OwnClaim(const Asker& asker, const QueryLine& line) {
    // The queue first: a claim leaves it only once it is in the catalogue, so looking there
    // second never misses one in between.
    if (const auto pending = learning_.PendingClaim(asker.client, line.sig1, line.sig2)) {
        return store_.GetSong(*pending);
    }
    return store_.LookUpClaim(asker.client, line.sig1, line.sig2);
}

bool RecognitionService::Verifies(const Asker& asker, const QueryLine& line, size_t networks) const {
    const LearningRules& rules = settings_.learning;
    const double share = networks < rules.verifiedNetworks ? rules.verifyShare : rules.settledVerifyShare;
    if (share <= 0) return false;
    // A fixed pick per client and signature: a client picked runs its engine once, and its
    // claim answers it from then on.
    uint64_t h = verificationSeed_;
    for (const char c : asker.client) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    h ^= (uint64_t{line.sig1} << 32) | line.sig2;
    h = MixBits(h);
    return static_cast<double>(h >> 11) * 0x1.0p-53 < share;
}

std::string RecognitionService::AnswerSignature(const Asker& asker, const QueryLine& line,
                                                QueryStats& stats) {
    if (line.HasSignature()) {
        const auto entry = store_.LookUpSignature(line.sig1, line.sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested)
            return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
        if (const auto own = OwnClaim(asker, line))
            return FoundLine(*own, "sig", line.kind, stats, kSignatureEvidence);
        // What the client found itself comes before what others taught.
        if (unknown_.IsUnknown(asker.client, line.sig1, line.sig2)) {
            ++stats.unknown;
            return BuildCodeLine(kAnswerUnknown);
        }
        if (entry) {
            if (!Verifies(asker, line, entry->networks))
                return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
            ++stats.verifying;
        }
    }
    ++stats.open;
    return BuildCodeLine(kAnswerRetry);
}

std::optional<std::string> RecognitionService::AnswerFingerprint(const Asker& asker, QueryLine& line,
                                                                 size_t number, const PartitionMatch* remote,
                                                                 QueryStats& stats) {
    std::optional<SignatureEntry> entry;
    if (line.HasSignature()) {
        entry = store_.LookUpSignature(line.sig1, line.sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested)
            return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
    }
    // Anything learned about the signature is what the fingerprint is there to check, so the
    // fingerprint decides.
    if (line.fingerprint.size() > kMaxFingerprintWords) line.fingerprint.resize(kMaxFingerprintWords);
    matching::MatchResult match;
    std::string reason;
    if (remote != nullptr) {
        match.matched = remote->matched;
        match.songId = remote->songId;
        match.bitErrorRate = remote->bitErrorRate;
        match.score = remote->score;
        reason = remote->reason;
    } else if (partitions_ != nullptr) {
        return std::nullopt;  // the partitions did not answer
    } else if (const auto index = Index()) {
        match = index->Match(line.fingerprint.data(), line.fingerprint.size());
        reason = matching::ReasonName(match.reason);
        stats.decisions.push_back(LineDecision{number, match.matched,
                                               match.overlapWords > 0 ? match.songId : 0, match.score,
                                               match.bitErrorRate, match.reason});
    }
    if (match.matched) {
        if (const auto song = store_.GetSong(match.songId)) {
            if (line.HasSignature()) {
                Learn(asker, line, song->id, stats);
                unknown_.Forget(asker.client, line.sig1, line.sig2);
            }
            return FoundLine(*song, "fp", line.kind, stats, FingerprintEvidence(reason, match.score));
        }
    }
    if (line.HasSignature()) {
        if (CarriesInformation(line.fingerprint, settings_.matcher.information)) {
            unknown_.Remember(asker.client, line.sig1, line.sig2);
        } else {
            // Only a fingerprint that could have matched says the file is unknown: silence, a
            // tone or the zeros of a failed engine run say nothing about it, and remembering
            // them would answer "unknown" to the client's next, healthy run. What the signature
            // says is all there is.
            if (const auto own = OwnClaim(asker, line))
                return FoundLine(*own, "sig", line.kind, stats, kSignatureEvidence);
            if (entry) return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
        }
    }
    ++stats.unknown;
    return BuildCodeLine(kAnswerUnknown);
}

void RecognitionService::Learn(const Asker& asker, const QueryLine& line, uint32_t songId,
                               QueryStats& stats) {
    // The answer is known whatever happens here: a claim the queue cannot take costs the client
    // a fingerprint query next time, not this answer.
    if (learning_.Offer(Claim{asker.client, asker.network, line.sig1, line.sig2, songId, ClaimClockNow()})) {
        ++stats.learned;
    } else {
        ++stats.learnFailed;
        CountClaim(std::nullopt);
    }
}

void RecognitionService::CountClaim(std::optional<LearnOutcome> outcome) {
    const char* name = "failed";
    if (outcome) {
        switch (*outcome) {
            case LearnOutcome::Ignored:
                name = "ignored";
                break;
            case LearnOutcome::Claimed:
                name = "claimed";
                break;
            case LearnOutcome::Confirmed:
                name = "confirmed";
                break;
            case LearnOutcome::Disputed:
                name = "disputed";
                break;
        }
    }
    metrics_
        .Counter("lumoreco_learned_claims_total",
                 "Claims on signatures from fingerprint matches, by what the learning rules made of them.",
                 {{"outcome", name}})
        .Add();
}

std::string RecognitionService::FoundLine(const SongFields& song, const char* method, QueryKind kind,
                                          QueryStats& stats, const std::string& evidence) {
    ++stats.found;
    if (std::string_view(method) == "sig") ++stats.bySignature;
    AnswerFields fields;
    fields.answerId = song.id;
    fields.title = song.title;
    fields.artist = song.artist;
    fields.album = song.album;
    fields.field4 = song.year;
    fields.field5 = song.track;
    fields.field6 = song.genre;
    fields.field7 = method;
    fields.field8 = song.durationSec;
    fields.field9 = song.comment;
    fields.evidence = evidence;
    return BuildFoundLine(
        fields, kind == QueryKind::Signature ? kSignatureAnswerLineBytes : kFingerprintAnswerLineBytes);
}

}  // namespace lumoreco::server
