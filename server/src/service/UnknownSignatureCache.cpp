/*
 * Holds a bounded set of client and signature pairs that expire. Remember replaces an equal entry
 * or makes room first, then adds to entries_, byExpiry_ and clientEntries_; removals go through
 * Erase, which keeps the three in step. The public methods take the mutex and the private ones
 * expect it held. No timer sweeps expired entries: they leave on a lookup or when a full cache
 * needs room.
 */
#include "service/UnknownSignatureCache.h"

namespace lumoreco::server {

UnknownSignatureCache::UnknownSignatureCache(std::chrono::seconds ttl, size_t capacity, size_t perClient)
    : ttl_(ttl), capacity_(capacity), perClient_(perClient) {}

void UnknownSignatureCache::Remember(const std::string& client, uint32_t sig1, uint32_t sig2,
                                     Clock::time_point now) {
    if (ttl_.count() <= 0 || capacity_ == 0 || (sig1 == 0 && sig2 == 0)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Key key{client, sig1, sig2};
    if (const auto it = entries_.find(key); it != entries_.end()) {
        // Replacing an entry restarts its time to live and needs no eviction, since the size ends
        // up unchanged.
        Erase(it);
    } else {
        const auto held = clientEntries_.find(client);
        if (held != clientEntries_.end() && held->second >= perClient_) {
            // Dropping one of the client's own entries also frees a place in the whole cache, so
            // capacity_ needs no second check.
            EvictOldestOf(client);
        } else if (entries_.size() >= capacity_) {
            EvictFor(now);
        }
    }
    entries_.emplace(key, byExpiry_.emplace(now + ttl_, key));
    ++clientEntries_[client];
}

bool UnknownSignatureCache::IsUnknown(const std::string& client, uint32_t sig1, uint32_t sig2,
                                      Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(Key{client, sig1, sig2});
    if (it == entries_.end()) return false;
    if (it->second->first <= now) {
        Erase(it);
        return false;
    }
    return true;
}

void UnknownSignatureCache::Forget(const std::string& client, uint32_t sig1, uint32_t sig2) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (const auto it = entries_.find(Key{client, sig1, sig2}); it != entries_.end()) Erase(it);
}

size_t UnknownSignatureCache::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void UnknownSignatureCache::Erase(std::map<Key, ExpiryOrder::iterator>::iterator entry) {
    // The counter goes when it reaches 0, so clients without entries take no memory. The entry
    // itself is erased last, because its key and its expiry iterator are read before that.
    const auto held = clientEntries_.find(std::get<0>(entry->first));
    if (held != clientEntries_.end() && --held->second == 0) clientEntries_.erase(held);
    byExpiry_.erase(entry->second);
    entries_.erase(entry);
}

void UnknownSignatureCache::EvictOldestOf(const std::string& client) {
    // A client's entries lie side by side in the map; the one that expires first goes.
    auto oldest = entries_.end();
    for (auto it = entries_.lower_bound(Key{client, 0, 0});
         it != entries_.end() && std::get<0>(it->first) == client; ++it) {
        if (oldest == entries_.end() || it->second->first < oldest->second->first) oldest = it;
    }
    if (oldest != entries_.end()) Erase(oldest);
}

void UnknownSignatureCache::EvictFor(Clock::time_point now) {
    // Expired entries go first; when none has expired, the one closest to expiry, which with
    // one time to live for all is the oldest.
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) {
        Erase(entries_.find(byExpiry_.begin()->second));
    }
    // Expired entries may already have made room. With capacity 2 and expiries at 5 and 9, time 6
    // removes only the first; at time 4 neither has expired, and this step removes the one at 5.
    if (entries_.size() >= capacity_ && !byExpiry_.empty()) {
        Erase(entries_.find(byExpiry_.begin()->second));
    }
}

}  // namespace lumoreco::server
