#include "service/LocalFingerprintMatcher.h"

#include <utility>

namespace lumoreco::server {

namespace {

class LocalRound final : public FingerprintRound {
public:
    LocalRound(std::shared_ptr<const matching::FingerprintIndex> index,
               const std::vector<const std::vector<uint32_t>*>& fingerprints)
        : index_(std::move(index)), fingerprints_(fingerprints) {}

    std::optional<FingerprintMatch> Match(size_t k, size_t number) override {
        const std::vector<uint32_t>& words = *fingerprints_[k];
        const matching::MatchResult r = index_->Match(words.data(), words.size());
        FingerprintMatch m;
        m.matched = r.matched;
        m.songId = r.songId;
        m.bitErrorRate = r.bitErrorRate;
        m.score = r.score;
        m.reason = matching::ReasonName(r.reason);
        m.decision = LineDecision{number,  r.matched,      r.overlapWords > 0 ? r.songId : 0,
                                  r.score, r.bitErrorRate, r.reason};
        return m;
    }

private:
    const std::shared_ptr<const matching::FingerprintIndex> index_;
    const std::vector<const std::vector<uint32_t>*> fingerprints_;
};

}  // namespace

std::unique_ptr<FingerprintRound> LocalFingerprintMatcher::Begin(
    const RequestContext& context, const std::vector<const std::vector<uint32_t>*>& fingerprints,
    std::string& failure) {
    (void)failure;
    index_.RefreshIndex();
    // At start the index file may still be being checked.
    auto index = index_.WaitForIndex(context);
    if (!index) return nullptr;
    return std::make_unique<LocalRound>(std::move(index), fingerprints);
}

}  // namespace lumoreco::server
