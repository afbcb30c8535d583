// The fingerprint index a server matches against, through its life: mapped from its file or
// built from the catalogue at start, checked beside the answers when it was mapped, and built
// anew when the catalogue changes (also by another process), either before the query that
// noticed the change or, when the last build was slow, on a thread of its own while the queries
// keep the index they hold. A watcher looks at the catalogue now and then, so that a change is
// picked up also without queries. The index's gauges are in the metrics.
#ifndef LUMORECO_SERVER_SERVICE_INDEX_HOLDER_H
#define LUMORECO_SERVER_SERVICE_INDEX_HOLDER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "catalogue/CatalogueStore.h"
#include "matching/FingerprintIndex.h"
#include "metrics/MetricsRegistry.h"
#include "service/RequestContext.h"

namespace lumoreco::server {

struct IndexSettings {
    matching::MatcherParams matcher;
    // Where the matcher's index is kept between runs (empty: in memory only). An index there
    // that was built from the catalogue's current state, with the same settings, is mapped at
    // start instead of being built; every build writes it anew.
    std::string indexFile;
    size_t indexThreads = 1;  // for building the index
    // Index only the songs of this partition of the catalogue (PostgresPartitions.h).
    std::optional<size_t> partition;
    // A rebuild that took longer than this last time runs beside the queries, which keep the
    // index they hold until it is done; a quicker one is done before the query that noticed the
    // change, so that a song added a moment ago is found by it.
    std::chrono::milliseconds inlineRebuild{1000};
    // Where the index is shown (GET /metrics), and, for a service, what it learned; none: counts
    // of its own that nobody reads. Must outlive whoever uses it.
    MetricsRegistry* metrics = nullptr;
    // How an index mapped from indexFile is checked against its checksums: before the holder
    // is constructed (false), or beside the answers (true), so that a server of millions of
    // songs answers signature lines at once; fingerprint lines then wait for the check (within
    // their deadline), and a file that fails it is built anew.
    bool verifyInBackground = false;
    // How often the catalogue's state is looked at to rebuild the index (and so what /health
    // counts) soon after a change, also without queries; 0: only when a fingerprint query comes.
    std::chrono::milliseconds watchInterval{500};
    // Set by another thread when the program stops: a build of the index in progress gives up
    // within milliseconds (the constructor throws matching::IndexBuildCancelled).
    const std::atomic<bool>* cancel = nullptr;
};

class IndexHolder {
public:
    // Maps the index file of the catalogue's state or builds the index (unless the file is
    // checked beside, IndexSettings::verifyInBackground). Throws matching::IndexBuildCancelled
    // when IndexSettings::cancel stopped the build.
    IndexHolder(CatalogueStore& store, IndexSettings settings);
    // Waits for a rebuild or a check in progress.
    ~IndexHolder();
    IndexHolder(const IndexHolder&) = delete;
    IndexHolder& operator=(const IndexHolder&) = delete;

    // Rebuilds the index if the catalogue changed since it was built, before returning or, when
    // the last build was slow, on a thread of its own (IndexSettings::inlineRebuild). Called
    // before every query that carries a fingerprint, and by the watcher.
    void RefreshIndex();

    // The index in place; nullptr while there is none yet (an index file being checked at start).
    std::shared_ptr<const matching::FingerprintIndex> Index() const;
    // The index, once there is one. nullptr when none came before the deadline.
    // With `damaged` given: an index other than that one, which a lookup found damaged (a song's
    // words not matching their sum) and which is being built anew.
    std::shared_ptr<const matching::FingerprintIndex> WaitForIndex(
        const RequestContext& context, const matching::FingerprintIndex* damaged = nullptr) const;

    // The songs of the index in place (or of the index file being checked at start).
    size_t IndexedSongs() const;

    // How the current index came to be, for the operator: mapped from the index file, or
    // built and why.
    std::string IndexOrigin() const;

private:
    struct BuiltIndex {
        std::shared_ptr<const matching::FingerprintIndex> index;
        std::string origin;
        std::chrono::steady_clock::duration took{};
    };
    // Which songs the index holds, as IndexStorage::subset says it.
    uint64_t IndexSubset() const;
    // The index of the catalogue in this state: mapped from the index file (unless tryFile is
    // false) or built.
    BuiltIndex MakeIndex(const CatalogueState& state, bool tryFile = true) const;
    // With rebuildMutex_ held.
    void Install(BuiltIndex built, const CatalogueState& state);
    // Starts from an index file whose sections are checked on rebuilder_; false when there is
    // no such file of the catalogue's state.
    bool StartFromFileCheckedBeside();
    void WatchCatalogue();

    CatalogueStore& store_;
    const IndexSettings settings_;
    MetricsRegistry ownMetrics_;  // when the settings name none
    MetricsRegistry& metrics_;
    std::mutex rebuildMutex_;  // guards what follows down to the origin
    std::chrono::steady_clock::duration lastBuild_{};
    std::atomic<int64_t> installedChanges_{-1};      // for the metrics, read without the lock
    std::atomic<double> lastBuildSeconds_{0};        // the same
    std::atomic<double> installedAtUnixSeconds_{0};  // the same
    bool rebuilding_ = false;                        // on rebuilder_
    std::thread rebuilder_;
    mutable std::mutex originMutex_;  // guards the origin and the state
    std::string indexOrigin_;
    CatalogueState indexedState_;  // what the index in place (or being put in place) is of
    std::shared_ptr<const matching::FingerprintIndex> index_;
    std::atomic<size_t> pendingSongs_{0};  // of an index file being checked at start
    // Fingerprint lines that came before any index wait here for one.
    mutable std::mutex readyMutex_;
    mutable std::condition_variable ready_;
    // The watcher, told to end by stopping_.
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;
    std::thread watcher_;
};

// Builds a frozen matcher over every fingerprint of the store, or of one partition's songs, kept
// where storage says.
std::shared_ptr<const matching::FingerprintIndex> BuildIndex(CatalogueStore& store,
                                                             const matching::MatcherParams& params,
                                                             const matching::IndexStorage& storage = {},
                                                             std::optional<size_t> partition = std::nullopt);

}  // namespace lumoreco::server

#endif
