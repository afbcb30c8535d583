/*
 * Sends a request's fingerprints to the partitions in one call, then serves the decisions line by
 * line. Begin does the remote work and moves the results into a round that owns them, so Match is
 * a plain lookup. The round keeps no tie to the matcher.
 */
#include "service/FanOutFingerprintMatcher.h"

#include <utility>

namespace lumoreco::server {

namespace {

class FanOutRound final : public FingerprintRound {
public:
    // best: empty when the partitions did not answer.
    explicit FanOutRound(std::vector<PartitionMatch> best) : best_(std::move(best)) {}

    std::optional<FingerprintMatch> Match(size_t k, size_t number) override {
        if (k >= best_.size()) return std::nullopt;
        const PartitionMatch& remote = best_[k];
        FingerprintMatch m;
        m.matched = remote.matched;
        m.songId = remote.songId;
        m.bitErrorRate = remote.bitErrorRate;
        m.score = remote.score;
        m.reason = remote.reason;
        // The front decided, over every partition's candidates: its request log shows how.
        m.decision = LineDecision{number,       remote.matched,      remote.songId,
                                  remote.score, remote.bitErrorRate, remote.reasonCode};
        return m;
    }

private:
    const std::vector<PartitionMatch> best_;
};

}  // namespace

FanOutFingerprintMatcher::FanOutFingerprintMatcher(FingerprintFanOut& partitions, MetricsRegistry* metrics)
    : partitions_(partitions), metrics_(metrics) {
    if (metrics_ == nullptr) return;
    metrics_->Gauge(
        "lumoreco_index_songs", "Songs in the fingerprint index held now.",
        [this] { return static_cast<double>(IndexedSongs()); }, this);
}

FanOutFingerprintMatcher::~FanOutFingerprintMatcher() {
    // The gauge's function captures this, so it must be gone before the object is.
    if (metrics_ != nullptr) metrics_->RemoveGauges(this);
}

std::unique_ptr<FingerprintRound> FanOutFingerprintMatcher::Begin(
    const RequestContext& context, const std::vector<const std::vector<uint32_t>*>& fingerprints,
    std::string& failure) {
    std::vector<PartitionMatch> best;
    if (!fingerprints.empty()) {
        std::vector<std::vector<uint32_t>> words;
        words.reserve(fingerprints.size());
        for (const auto* f : fingerprints) words.push_back(*f);
        // Entries left by a failed call are dropped, so Match gives nullopt for every k; the round
        // stays non-null because nullptr would refuse the whole request.
        if (!partitions_.MatchAll(context, words, best, failure)) best.clear();
    }
    return std::make_unique<FanOutRound>(std::move(best));
}

}  // namespace lumoreco::server
