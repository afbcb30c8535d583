// Fingerprints matched against this server's own index: before a request's lines are answered
// the index is brought up to the catalogue (IndexHolder::RefreshIndex) and, at start, waited
// for; each line is then looked up in the index the request began with.
#ifndef LUMORECO_SERVER_SERVICE_LOCAL_FINGERPRINT_MATCHER_H
#define LUMORECO_SERVER_SERVICE_LOCAL_FINGERPRINT_MATCHER_H

#include "service/FingerprintMatcher.h"
#include "service/IndexHolder.h"

namespace lumoreco::server {

class LocalFingerprintMatcher final : public FingerprintMatcher {
public:
    explicit LocalFingerprintMatcher(IndexHolder& index) : index_(index) {}

    std::unique_ptr<FingerprintRound> Begin(const RequestContext& context,
                                            const std::vector<const std::vector<uint32_t>*>& fingerprints,
                                            std::string& failure) override;
    size_t IndexedSongs() const override { return index_.IndexedSongs(); }
    std::string IndexOrigin() const override { return index_.IndexOrigin(); }

private:
    IndexHolder& index_;
};

}  // namespace lumoreco::server

#endif
