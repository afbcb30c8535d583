/*
 * Checks the cache of unknown signatures through its lifetime limit, its capacity and the cases it
 * must not store. Times are passed in as offsets from one t0, so expiry is tested without waiting.
 */
#include <gtest/gtest.h>

#include "service/UnknownSignatureCache.h"

namespace lumoreco::server {
namespace {

using Clock = UnknownSignatureCache::Clock;
using std::chrono::seconds;

TEST(UnknownSignatureCache, AnswersUnknownOnlyForItsTime) {
    UnknownSignatureCache cache(seconds(60), 10);
    const Clock::time_point t0 = Clock::now();
    cache.Remember(1, 2, t0);
    EXPECT_TRUE(cache.IsUnknown(1, 2, t0 + seconds(59)));
    // The order of the two halves counts: (2, 1) is another signature than (1, 2).
    EXPECT_FALSE(cache.IsUnknown(2, 1, t0));
    EXPECT_FALSE(cache.IsUnknown(1, 2, t0 + seconds(60)));
    EXPECT_EQ(cache.Size(), 0u) << "an expired entry is dropped when seen";

    cache.Remember(3, 4, t0);
    cache.Forget(3, 4);
    EXPECT_FALSE(cache.IsUnknown(3, 4, t0));
}

TEST(UnknownSignatureCache, NeverHoldsTheEmptySignatureOrMoreThanItsCapacity) {
    UnknownSignatureCache cache(seconds(60), 3);
    const Clock::time_point t0 = Clock::now();
    cache.Remember(0, 0, t0);
    EXPECT_FALSE(cache.IsUnknown(0, 0, t0));
    for (uint32_t k = 1; k <= 5; ++k) cache.Remember(k, k, t0 + seconds(k));
    EXPECT_EQ(cache.Size(), 3u);
    // Entry 1 would have lasted until t0 + 61 s, so at 6 s only the capacity of 3 can have removed
    // it.
    EXPECT_FALSE(cache.IsUnknown(1, 1, t0 + seconds(6))) << "the oldest went first";
    EXPECT_TRUE(cache.IsUnknown(5, 5, t0 + seconds(6)));

    // A lifetime of zero switches the cache off.
    UnknownSignatureCache off(seconds(0), 10);
    off.Remember(1, 2, t0);
    EXPECT_FALSE(off.IsUnknown(1, 2, t0));
}

}  // namespace
}  // namespace lumoreco::server
