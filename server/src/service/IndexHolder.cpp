#include "service/IndexHolder.h"

#include <climits>
#include <cstdio>
#include <utility>

namespace lumoreco::server {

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

IndexHolder::IndexHolder(CatalogueStore& store, IndexSettings settings)
    : store_(store),
      settings_(std::move(settings)),
      metrics_(settings_.metrics != nullptr ? *settings_.metrics : ownMetrics_) {
    indexedState_.changes = INT64_MIN;  // no state yet: the first look builds
    metrics_.Gauge(
        "lumoreco_index_songs", "Songs in the fingerprint index held now.",
        [this] { return static_cast<double>(IndexedSongs()); }, this);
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
    try {
        if (!settings_.verifyInBackground || !StartFromFileCheckedBeside()) RefreshIndex();
    } catch (...) {
        // No destructor runs for a holder that was never made: its gauges go now.
        metrics_.RemoveGauges(this);
        throw;
    }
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

std::shared_ptr<const matching::FingerprintIndex> IndexHolder::Index() const {
    return std::atomic_load(&index_);
}

std::shared_ptr<const matching::FingerprintIndex> IndexHolder::WaitForIndex(
    const RequestContext& context, const matching::FingerprintIndex* damaged) const {
    const auto there = [&] {
        const auto index = Index();
        return index != nullptr && index.get() != damaged;
    };
    if (there()) return Index();
    std::unique_lock<std::mutex> lock(readyMutex_);
    if (context.deadline == RequestContext::Clock::time_point::max()) {
        ready_.wait(lock, there);
    } else {
        ready_.wait_until(lock, context.deadline, there);
    }
    auto index = Index();
    return index.get() != damaged ? index : nullptr;
}

size_t IndexHolder::IndexedSongs() const {
    const auto index = Index();
    // An index file being checked at start is counted: it answers as soon as it has passed.
    return index ? index->SongCount() : pendingSongs_.load();
}

std::string IndexHolder::IndexOrigin() const {
    std::lock_guard<std::mutex> lock(originMutex_);
    return indexOrigin_;
}

uint64_t IndexHolder::IndexSubset() const { return settings_.partition ? *settings_.partition + 1 : 0; }

IndexHolder::BuiltIndex IndexHolder::MakeIndex(const CatalogueState& state, bool tryFile) const {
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

void IndexHolder::Install(BuiltIndex built, const CatalogueState& state) {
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

bool IndexHolder::StartFromFileCheckedBeside() {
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
        const auto took = [&] {
            char text[32];
            std::snprintf(text, sizeof text, "%.2f s", Seconds(std::chrono::steady_clock::now() - t0));
            return std::string(text);
        };
        BuiltIndex built;
        try {
            // Lookups read the postings at random: they are checked before the first answer.
            // Every lookup checks the words of each song it scores against the song's sum, so the
            // index answers while all the words are read once, to find a damaged file at once.
            snapshot->Verify(settings_.indexThreads, settings_.cancel, true);
            BuiltIndex checked;
            checked.index = snapshot;
            checked.took = std::chrono::steady_clock::now() - t0;
            checked.origin =
                "mapped " + settings_.indexFile + ", postings checked in " + took() + ", words being checked";
            {
                std::lock_guard<std::mutex> installing(rebuildMutex_);
                Install(std::move(checked), state);
            }
            snapshot->VerifyWords(settings_.indexThreads, settings_.cancel);
            built.index = snapshot;
            built.origin = "mapped " + settings_.indexFile + ", checked in " + took();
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
        if (built.index == snapshot) {
            std::lock_guard<std::mutex> originLock(originMutex_);
            indexOrigin_ = std::move(built.origin);
        } else if (built.index) {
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

IndexHolder::~IndexHolder() {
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

void IndexHolder::WatchCatalogue() {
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

void IndexHolder::RefreshIndex() {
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

}  // namespace lumoreco::server
