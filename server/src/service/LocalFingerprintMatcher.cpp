#include "service/LocalFingerprintMatcher.h"

#include <utility>

namespace lumoreco::server {

namespace {

class LocalRound final : public FingerprintRound {
public:
    LocalRound(const IndexHolder& holder, const RequestContext& context,
               std::shared_ptr<const matching::FingerprintIndex> index,
               const std::vector<const std::vector<uint32_t>*>& fingerprints)
        : holder_(holder), context_(context), index_(std::move(index)), fingerprints_(fingerprints) {}

    std::optional<FingerprintMatch> Match(size_t k, size_t number) override {
        const std::vector<uint32_t>& words = *fingerprints_[k];
        matching::MatchResult r = index_->Match(words.data(), words.size());
        // A lookup that read a song whose words do not match their sum (at start they are read
        // as lookups come, while the whole file is checked beside them) found the file damaged:
        // no answer of it is used, the line waits for the index built in its place.
        while (index_->Damaged()) {
            index_ = holder_.WaitForIndex(context_, index_.get());
            if (!index_) return std::nullopt;
            r = index_->Match(words.data(), words.size());
        }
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
    const IndexHolder& holder_;
    const RequestContext context_;  // a copy: the round may outlive the call that began it
    std::shared_ptr<const matching::FingerprintIndex> index_;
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
    return std::make_unique<LocalRound>(index_, context, std::move(index), fingerprints);
}

}  // namespace lumoreco::server
