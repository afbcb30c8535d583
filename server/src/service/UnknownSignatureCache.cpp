#include "service/UnknownSignatureCache.h"

#include <algorithm>

namespace lumoreco::server {

UnknownSignatureCache::UnknownSignatureCache(std::chrono::seconds ttl, size_t capacity)
    : ttl_(ttl), capacity_(capacity) {}

void UnknownSignatureCache::Remember(uint32_t sig1, uint32_t sig2, Clock::time_point now) {
    if (ttl_.count() <= 0 || capacity_ == 0 || (sig1 == 0 && sig2 == 0)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const Key key{sig1, sig2};
    if (expiry_.find(key) == expiry_.end() && expiry_.size() >= capacity_) EvictFor(now);
    expiry_[key] = now + ttl_;
}

bool UnknownSignatureCache::IsUnknown(uint32_t sig1, uint32_t sig2, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = expiry_.find(Key{sig1, sig2});
    if (it == expiry_.end()) return false;
    if (it->second <= now) {
        expiry_.erase(it);
        return false;
    }
    return true;
}

void UnknownSignatureCache::Forget(uint32_t sig1, uint32_t sig2) {
    std::lock_guard<std::mutex> lock(mutex_);
    expiry_.erase(Key{sig1, sig2});
}

size_t UnknownSignatureCache::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expiry_.size();
}

void UnknownSignatureCache::EvictFor(Clock::time_point now) {
    for (auto it = expiry_.begin(); it != expiry_.end();) {
        it = it->second <= now ? expiry_.erase(it) : std::next(it);
    }
    if (expiry_.size() < capacity_) return;
    const auto oldest = std::min_element(expiry_.begin(), expiry_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    expiry_.erase(oldest);
}

}  // namespace lumoreco::server
