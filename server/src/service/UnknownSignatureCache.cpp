#include "service/UnknownSignatureCache.h"

namespace lumoreco::server {

UnknownSignatureCache::UnknownSignatureCache(std::chrono::seconds ttl, size_t capacity)
    : ttl_(ttl), capacity_(capacity) {}

void UnknownSignatureCache::Remember(const std::string& client, uint32_t sig1, uint32_t sig2,
                                     Clock::time_point now) {
    if (ttl_.count() <= 0 || capacity_ == 0 || (sig1 == 0 && sig2 == 0)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Key key{client, sig1, sig2};
    if (const auto it = entries_.find(key); it != entries_.end()) {
        Erase(it);
    } else if (entries_.size() >= capacity_) {
        EvictFor(now);
    }
    entries_.emplace(key, byExpiry_.emplace(now + ttl_, key));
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
    byExpiry_.erase(entry->second);
    entries_.erase(entry);
}

void UnknownSignatureCache::EvictFor(Clock::time_point now) {
    // Expired entries go first; when none has expired, the one closest to expiry, which with
    // one time to live for all is the oldest.
    while (!byExpiry_.empty() && byExpiry_.begin()->first <= now) {
        Erase(entries_.find(byExpiry_.begin()->second));
    }
    if (entries_.size() >= capacity_ && !byExpiry_.empty()) {
        Erase(entries_.find(byExpiry_.begin()->second));
    }
}

}  // namespace lumoreco::server
