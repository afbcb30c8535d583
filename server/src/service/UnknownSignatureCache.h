// Signatures whose fingerprint query found no song, per client. For a while after that, the
// same client's signature query for the file is answered "unknown" at once instead of asking it
// to fingerprint the file again. Only the client that asked is spared the work: what another
// client is told never changes, so no client can keep someone else's file from being looked
// up. In memory only: after a restart a file is simply fingerprinted once more.
#ifndef LUMORECO_SERVER_SERVICE_UNKNOWN_SIGNATURE_CACHE_H
#define LUMORECO_SERVER_SERVICE_UNKNOWN_SIGNATURE_CACHE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace lumoreco::server {

class UnknownSignatureCache {
public:
    using Clock = std::chrono::steady_clock;

    // A ttl of zero keeps nothing. At most capacity entries; when full, expired entries go first,
    // then the oldest. At most perClient entries of one client, whose own oldest go first when
    // it has that many, so that one client cannot push out what the others found.
    UnknownSignatureCache(std::chrono::seconds ttl, size_t capacity, size_t perClient = SIZE_MAX);

    void Remember(const std::string& client, uint32_t sig1, uint32_t sig2,
                  Clock::time_point now = Clock::now());
    bool IsUnknown(const std::string& client, uint32_t sig1, uint32_t sig2,
                   Clock::time_point now = Clock::now());
    void Forget(const std::string& client, uint32_t sig1, uint32_t sig2);
    size_t Size();

private:
    using Key = std::tuple<std::string, uint32_t, uint32_t>;
    using ExpiryOrder = std::multimap<Clock::time_point, Key>;

    void EvictFor(Clock::time_point now);
    void EvictOldestOf(const std::string& client);
    void Erase(std::map<Key, ExpiryOrder::iterator>::iterator entry);

    std::chrono::seconds ttl_;
    size_t capacity_;
    size_t perClient_;
    std::mutex mutex_;
    std::map<std::string, size_t> clientEntries_;
    // Every entry twice: by signature for the lookups, and by expiry, so that making room in a
    // full cache takes the soonest to expire without walking all of them.
    std::map<Key, ExpiryOrder::iterator> entries_;
    ExpiryOrder byExpiry_;
};

}  // namespace lumoreco::server

#endif
