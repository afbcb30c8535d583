#include "service/RecognitionService.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "common/WireFormat.h"
#include "protocol/AnswerBuilder.h"
#include "protocol/QueryLineParser.h"
#include "service/ClientKey.h"

namespace lumoreco::server {

namespace {

// Longest answer lines, line feed included, that the library always reads whole.
constexpr size_t kSignatureAnswerLineBytes = common::wire::kSignatureAnswerLineBytes;
constexpr size_t kFingerprintAnswerLineBytes = common::wire::kFingerprintAnswerLineBytes;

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
      unknown_(settings.unknownTtl, settings.unknownCapacity, settings.unknownPerClient) {
    RefreshIndex();
    metrics_.Gauge(
        "lumoreco_index_songs", "Songs in the fingerprint index held now.",
        [this] { return static_cast<double>(IndexedSongs()); }, this);
    if (partitions_ != nullptr) return;
    metrics_.Gauge(
        "lumoreco_index_build_seconds", "How long the index held now took to map or build.",
        [this] { return lastBuildSeconds_.load(); }, this);
    metrics_.Gauge(
        "lumoreco_index_installed_timestamp_seconds",
        "When the index held now was put in place (seconds since the epoch).",
        [this] { return installedAtUnixSeconds_.load(); }, this);
    metrics_.Gauge(
        "lumoreco_index_catalogue_changes",
        "The catalogue's change counter that the index held now was made from.",
        [this] { return static_cast<double>(installedChanges_.load()); }, this);
}

std::shared_ptr<const matching::FingerprintIndex> RecognitionService::Index() const {
    return std::atomic_load(&index_);
}

size_t RecognitionService::IndexedSongs() const {
    if (partitions_ != nullptr) return partitions_->IndexedSongs();
    const auto index = Index();
    return index ? index->SongCount() : 0;
}

std::string RecognitionService::IndexOrigin() const {
    std::lock_guard<std::mutex> lock(originMutex_);
    return indexOrigin_;
}

uint64_t RecognitionService::IndexSubset() const {
    return settings_.partition ? *settings_.partition + 1 : 0;
}

RecognitionService::BuiltIndex RecognitionService::MakeIndex(int64_t changes) const {
    const auto t0 = std::chrono::steady_clock::now();
    BuiltIndex built;
    if (!settings_.indexFile.empty()) {
        std::string reason;
        built.index = matching::FingerprintIndex::OpenSnapshot(settings_.indexFile, settings_.matcher,
                                                               changes, &reason, IndexSubset());
        built.origin = built.index ? "mapped " + settings_.indexFile : "built (" + reason + ")";
    }
    if (!built.index) {
        matching::IndexStorage storage;
        storage.file = settings_.indexFile;
        storage.changeStamp = changes;
        storage.threads = settings_.indexThreads;
        storage.subset = IndexSubset();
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

void RecognitionService::Install(BuiltIndex built, int64_t changes) {
    std::atomic_store(&index_, built.index);
    indexedChanges_ = changes;
    lastBuild_ = built.took;
    installedChanges_ = changes;
    lastBuildSeconds_ = std::chrono::duration<double>(built.took).count();
    installedAtUnixSeconds_ =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    metrics_
        .Counter("lumoreco_index_installs_total",
                 "Indexes put in place: at start and after catalogue changes.")
        .Add();
    std::lock_guard<std::mutex> originLock(originMutex_);
    indexOrigin_ = std::move(built.origin);
}

RecognitionService::~RecognitionService() {
    metrics_.RemoveGauges(this);
    if (rebuilder_.joinable()) rebuilder_.join();
}

void RecognitionService::RefreshIndex() {
    if (partitions_ != nullptr) return;  // the partitions keep the index
    // One thread decides; the others keep matching against the index they hold.
    std::unique_lock<std::mutex> lock(rebuildMutex_, std::try_to_lock);
    if (!lock.owns_lock() || rebuilding_) return;
    // The counter is read before the fingerprints: a change while they are read leaves the
    // index a change behind, and the next query builds again.
    const int64_t changes = store_.ChangeCounter();
    if (changes == indexedChanges_ && Index()) return;
    if (!Index() || lastBuild_ <= settings_.inlineRebuild) {
        Install(MakeIndex(changes), changes);
        return;
    }
    // The last rebuilder has ended (it clears rebuilding_ as its last act under the lock).
    if (rebuilder_.joinable()) rebuilder_.join();
    rebuilding_ = true;
    rebuilder_ = std::thread([this, changes] {
        BuiltIndex built;
        try {
            built = MakeIndex(changes);
        } catch (const std::exception& e) {
            // The index held stays; the next query after the catalogue moves again tries anew.
            built.origin = std::string("kept: the rebuild failed (") + e.what() + ")";
        }
        std::lock_guard<std::mutex> done(rebuildMutex_);
        if (built.index) {
            Install(std::move(built), changes);
        } else {
            indexedChanges_ = changes;
            std::lock_guard<std::mutex> originLock(originMutex_);
            indexOrigin_ = std::move(built.origin);
        }
        rebuilding_ = false;
    });
}

QueryStatus RecognitionService::Answer(const RequestContext& context, std::string_view body,
                                       std::string& answer, QueryStats& stats) {
    answer.clear();
    stats = QueryStats();
    const auto lines = SplitQueryLines(body, settings_.maxLinesPerQuery);
    stats.lines = lines.size();
    if (lines.size() > settings_.maxLinesPerQuery) return QueryStatus::TooManyLines;
    for (std::string_view line : lines) {
        if (!line.empty() && line[0] == '1') {
            RefreshIndex();
            break;
        }
    }
    // A front that could not have the fingerprints matched still answers the lines that need
    // no match; a line that needs one leaves the request unsettled.
    std::vector<std::optional<PartitionMatch>> remote;
    if (partitions_ != nullptr) MatchOnPartitions(context, lines, remote, stats);
    const std::string client = ClientKey(context.clientAddress);
    for (size_t n = 0; n < lines.size(); ++n) {
        const PartitionMatch* match = n < remote.size() && remote[n] ? &*remote[n] : nullptr;
        if (!AnswerLine(context, client, lines[n], n, match, answer, stats)) return QueryStatus::Unsettled;
    }
    return QueryStatus::Ok;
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

bool RecognitionService::MatchLocally(const RequestContext& context,
                                      const std::vector<std::vector<uint32_t>>& fingerprints,
                                      std::vector<matching::MatchResult>& results) {
    results.clear();
    if (!fingerprints.empty()) RefreshIndex();
    const auto index = Index();
    for (const auto& words : fingerprints) {
        if (context.Expired()) return false;
        const size_t count = std::min(words.size(), kMaxFingerprintWords);
        results.push_back(index ? index->Match(words.data(), count) : matching::MatchResult());
    }
    return true;
}

bool RecognitionService::AnswerLine(const RequestContext& context, const std::string& client,
                                    std::string_view text, size_t number, const PartitionMatch* remote,
                                    std::string& answer, QueryStats& stats) {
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
        answer += AnswerSignature(client, *line, stats);
        return true;
    }
    auto found = AnswerFingerprint(client, *line, number, remote, stats);
    if (!found) return false;
    answer += *found;
    return true;
}

std::string RecognitionService::AnswerSignature(const std::string& client, const QueryLine& line,
                                                QueryStats& stats) {
    if (line.HasSignature()) {
        if (const auto song = store_.FindBySignatureFor(client, line.sig1, line.sig2)) {
            return FoundLine(*song, "sig", line.kind, stats);
        }
        if (unknown_.IsUnknown(client, line.sig1, line.sig2)) {
            ++stats.unknown;
            return BuildCodeLine(kAnswerUnknown);
        }
    }
    ++stats.open;
    return BuildCodeLine(kAnswerRetry);
}

std::optional<std::string> RecognitionService::AnswerFingerprint(const std::string& client, QueryLine& line,
                                                                 size_t number, const PartitionMatch* remote,
                                                                 QueryStats& stats) {
    if (line.HasSignature()) {
        if (const auto song = store_.FindBySignatureFor(client, line.sig1, line.sig2)) {
            return FoundLine(*song, "sig", line.kind, stats);
        }
    }
    if (line.fingerprint.size() > kMaxFingerprintWords) line.fingerprint.resize(kMaxFingerprintWords);
    matching::MatchResult match;
    if (remote != nullptr) {
        match.matched = remote->matched;
        match.songId = remote->songId;
        match.bitErrorRate = remote->bitErrorRate;
    } else if (partitions_ != nullptr) {
        return std::nullopt;  // the partitions did not answer
    } else if (const auto index = Index()) {
        match = index->Match(line.fingerprint.data(), line.fingerprint.size());
        stats.decisions.push_back(LineDecision{number, match.matched,
                                               match.overlapWords > 0 ? match.songId : 0, match.score,
                                               match.bitErrorRate, match.reason});
    }
    if (match.matched) {
        if (const auto song = store_.GetSong(match.songId)) {
            if (line.HasSignature()) {
                Learn(client, line, song->id, stats);
                unknown_.Forget(client, line.sig1, line.sig2);
            }
            return FoundLine(*song, "fp", line.kind, stats);
        }
    }
    if (line.HasSignature()) unknown_.Remember(client, line.sig1, line.sig2);
    ++stats.unknown;
    return BuildCodeLine(kAnswerUnknown);
}

void RecognitionService::Learn(const std::string& client, const QueryLine& line, uint32_t songId,
                               QueryStats& stats) {
    // The answer is known whatever happens here: a catalogue that cannot take the claim (a full
    // disk, a lost connection) costs the client a fingerprint query next time, not this answer.
    try {
        const LearnOutcome outcome =
            store_.LearnSignature(client, line.sig1, line.sig2, songId, settings_.learning);
        if (outcome != LearnOutcome::Ignored) ++stats.learned;
        CountClaim(outcome);
    } catch (const std::exception&) {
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
                                          QueryStats& stats) {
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
    return BuildFoundLine(
        fields, kind == QueryKind::Signature ? kSignatureAnswerLineBytes : kFingerprintAnswerLineBytes);
}

}  // namespace lumoreco::server
