/*
 * Checks the cache with time points all counted from one clock reading, so expiry and eviction are
 * tested without waiting. A hit needs the same client, the same two numbers in the same order and
 * an age below the lifetime given to the constructor. The later tests then bound how many entries
 * one client, and the cache as a whole, can hold.
 */
#include <gtest/gtest.h>

#include "service/UnknownSignatureCache.h"

namespace lumoreco::server {
namespace {

using Clock = UnknownSignatureCache::Clock;
using std::chrono::seconds;

const std::string kClient = "192.0.2.1";

TEST(UnknownSignatureCache, AnswersUnknownOnlyForItsTime) {
    UnknownSignatureCache cache(seconds(60), 10);
    const Clock::time_point t0 = Clock::now();
    cache.Remember(kClient, 1, 2, t0);
    EXPECT_TRUE(cache.IsUnknown(kClient, 1, 2, t0 + seconds(59)));
    EXPECT_FALSE(cache.IsUnknown(kClient, 2, 1, t0));
    // The lifetime excludes its end: an age of 59 s still hits, one of exactly 60 s does not. This
    // lookup itself removes the entry, hence the size of 0 next.
    EXPECT_FALSE(cache.IsUnknown(kClient, 1, 2, t0 + seconds(60)));
    EXPECT_EQ(cache.Size(), 0u) << "an expired entry is dropped when seen";

    cache.Remember(kClient, 3, 4, t0);
    cache.Forget(kClient, 3, 4);
    EXPECT_FALSE(cache.IsUnknown(kClient, 3, 4, t0));
}

// What one client found unknown is its own: another client's query for the same file is not
// answered from it, nor is the entry touched by another client forgetting it.
TEST(UnknownSignatureCache, RemembersForTheClientThatFoundIt) {
    UnknownSignatureCache cache(seconds(60), 10);
    const Clock::time_point t0 = Clock::now();
    cache.Remember("192.0.2.1", 1, 2, t0);
    EXPECT_FALSE(cache.IsUnknown("198.51.100.7", 1, 2, t0));
    cache.Forget("198.51.100.7", 1, 2);
    EXPECT_TRUE(cache.IsUnknown("192.0.2.1", 1, 2, t0));

    // A client that floods the cache only pushes out its own entries.
    UnknownSignatureCache bounded(seconds(60), 10, 3);
    bounded.Remember("192.0.2.1", 7, 7, t0);
    // With a limit of 3 for each client, 20 entries leave only 18, 19 and 20; the other client's
    // one makes 4.
    for (uint32_t k = 1; k <= 20; ++k) bounded.Remember("203.0.113.6", k, k, t0 + seconds(k));
    EXPECT_EQ(bounded.Size(), 4u);
    EXPECT_TRUE(bounded.IsUnknown("192.0.2.1", 7, 7, t0));
    EXPECT_TRUE(bounded.IsUnknown("203.0.113.6", 20, 20, t0));
    EXPECT_FALSE(bounded.IsUnknown("203.0.113.6", 17, 17, t0));
}

TEST(UnknownSignatureCache, NeverHoldsTheEmptySignatureOrMoreThanItsCapacity) {
    UnknownSignatureCache cache(seconds(60), 3);
    const Clock::time_point t0 = Clock::now();
    cache.Remember(kClient, 0, 0, t0);
    EXPECT_FALSE(cache.IsUnknown(kClient, 0, 0, t0));
    for (uint32_t k = 1; k <= 5; ++k) cache.Remember(kClient, k, k, t0 + seconds(k));
    EXPECT_EQ(cache.Size(), 3u);
    EXPECT_FALSE(cache.IsUnknown(kClient, 1, 1, t0 + seconds(6))) << "the oldest went first";
    EXPECT_TRUE(cache.IsUnknown(kClient, 5, 5, t0 + seconds(6)));

    // With a lifetime of zero nothing is answered, even at the instant it was remembered.
    UnknownSignatureCache off(seconds(0), 10);
    off.Remember(kClient, 1, 2, t0);
    EXPECT_FALSE(off.IsUnknown(kClient, 1, 2, t0));
}

}  // namespace
}  // namespace lumoreco::server
