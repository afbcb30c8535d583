#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/FairJobQueue.h"

namespace lumoreco::server {
namespace {

std::vector<std::string> TakeAll(FairJobQueue<std::string>& q) {
    std::vector<std::string> order;
    while (auto next = q.Take()) order.push_back(next->second);
    return order;
}

// A client that queued many jobs first still has only its limit running, and every other
// client's first job comes before its next ones.
TEST(FairJobQueue, TakesClientsInTurnWithinTheirLimit) {
    FairJobQueue<std::string> q(2);
    for (int k = 0; k < 5; ++k) q.Push("flood", "f" + std::to_string(k));
    q.Push("a", "a0");
    q.Push("b", "b0");
    q.Push("a", "a1");
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"f0", "a0", "b0", "f1", "a1"}));
    EXPECT_EQ(q.Waiting(), 3u);  // the flood's other jobs wait for its running ones

    q.Done("flood");
    q.Push("c", "c0");
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"f2", "c0"}));
    q.Done("flood");
    q.Done("flood");
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"f3", "f4"}));
    EXPECT_EQ(q.Waiting(), 0u);
    for (const char* client : {"flood", "flood", "a", "a", "b", "c"}) q.Done(client);
    EXPECT_FALSE(q.Take());
    q.Push("a", "a2");  // a client that had finished starts afresh
    EXPECT_EQ(TakeAll(q), std::vector<std::string>{"a2"});
}

}  // namespace
}  // namespace lumoreco::server
