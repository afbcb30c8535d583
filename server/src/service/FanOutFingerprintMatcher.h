// Fingerprints matched by every partition of the catalogue, for a front that holds no index:
// all of a request's readable fingerprint lines go to the partitions in one round before its
// lines are answered, also those that their signature will answer (the client sends fingerprints
// only for files its signature query left open). A round that fails leaves every line that
// needs a match unsettled; the lines that need none are answered all the same.
#ifndef LUMORECO_SERVER_SERVICE_FAN_OUT_FINGERPRINT_MATCHER_H
#define LUMORECO_SERVER_SERVICE_FAN_OUT_FINGERPRINT_MATCHER_H

#include "metrics/MetricsRegistry.h"
#include "service/FingerprintFanOut.h"
#include "service/FingerprintMatcher.h"

namespace lumoreco::server {

class FanOutFingerprintMatcher final : public FingerprintMatcher {
public:
    // metrics: where the partitions' songs are shown (none: nowhere); must outlive the matcher.
    explicit FanOutFingerprintMatcher(FingerprintFanOut& partitions, MetricsRegistry* metrics = nullptr);
    ~FanOutFingerprintMatcher() override;
    FanOutFingerprintMatcher(const FanOutFingerprintMatcher&) = delete;
    FanOutFingerprintMatcher& operator=(const FanOutFingerprintMatcher&) = delete;

    std::unique_ptr<FingerprintRound> Begin(const RequestContext& context,
                                            const std::vector<const std::vector<uint32_t>*>& fingerprints,
                                            std::string& failure) override;
    size_t IndexedSongs() const override { return partitions_.IndexedSongs(); }
    std::string IndexOrigin() const override { return "held by the partitions"; }

private:
    FingerprintFanOut& partitions_;
    MetricsRegistry* const metrics_;
};

}  // namespace lumoreco::server

#endif
