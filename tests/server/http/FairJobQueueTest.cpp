#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/FairJobQueue.h"

namespace lumoreco::server {
namespace {

std::vector<std::string> Take(FairJobQueue<std::string>& q, size_t workers) {
    std::vector<std::string> order;
    for (size_t k = 0; k < workers; ++k) {
        auto next = q.Take();
        if (!next) break;
        order.push_back(next->second);
    }
    return order;
}

std::vector<std::string> TakeAll(FairJobQueue<std::string>& q) { return Take(q, size_t(-1)); }

// Clients new to the queue take turns; while others wait, one that queued many jobs first has
// only its limit running, and every other client's first job comes before its next ones. When
// nobody else waits it may have every free worker, and a client that comes then goes first at
// the next free one.
TEST(FairJobQueue, HoldsClientsToTheirLimitOnlyWhileOthersWait) {
    FairJobQueue<std::string> q(2, 1.0);
    for (int k = 0; k < 5; ++k) q.Push("flood", "f" + std::to_string(k));
    q.Push("a", "a0");
    q.Push("b", "b0");
    q.Push("a", "a1");
    EXPECT_EQ(Take(q, 5), (std::vector<std::string>{"f0", "a0", "b0", "f1", "a1"}));
    EXPECT_EQ(q.Waiting(), 3u);
    EXPECT_TRUE(q.Ready());  // a sixth worker would not idle
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"f2"});
    q.Push("b", "b1");  // below its limit: before the flood's next, though queued after
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"b1"});
    for (const char* client : {"flood", "flood", "flood", "a", "a", "b", "b"}) q.Done(client, 1.0);
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"f3", "f4"}));
    EXPECT_EQ(q.Waiting(), 0u);
    EXPECT_FALSE(q.Ready());
    q.Done("flood", 1.0);
    q.Done("flood", 1.0);
    EXPECT_FALSE(q.Take());
    q.Push("a", "a2");  // a client that had finished starts afresh
    EXPECT_EQ(TakeAll(q), std::vector<std::string>{"a2"});
}

// Once the queue has seen what their jobs cost, a client with costly jobs waits while cheap
// clients are answered: its next job starts where its last one is reckoned to end.
TEST(FairJobQueue, PutsCostlyClientsBehindCheapOnes) {
    FairJobQueue<std::string> q(4, 1.0);
    q.Push("costly", "c0");
    q.Push("cheap", "x0");
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"c0", "x0"}));
    q.Done("costly", 100.0);
    q.Done("cheap", 0.01);
    q.Push("costly", "c1");
    q.Push("costly", "c2");
    for (int k = 1; k <= 5; ++k) q.Push("cheap", "x" + std::to_string(k));
    // Its second job, queued before the cheap client's, goes after every one of them that may
    // run (four at a time); the cheap client's fifth, over its limit while that job waits, last.
    EXPECT_EQ(TakeAll(q), (std::vector<std::string>{"c1", "x1", "x2", "x3", "x4", "c2", "x5"}));
}

// A long job answered in turns queues again after each: behind the other clients' jobs that
// came meanwhile, as a new job of its client's would, but before its own client's later jobs,
// so that the client's jobs end one after another.
TEST(FairJobQueue, AJobTakenInTurnsWaitsBehindOthersButNotBehindItsOwn) {
    FairJobQueue<std::string> q(1, 1.0);
    q.Push("long", "L");
    EXPECT_EQ(TakeAll(q), std::vector<std::string>{"L"});
    q.Push("long", "L2");  // the same client's next request
    q.Push("short", "s0");
    q.Again("long", 1.0, "L");
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"s0"});
    q.Done("short", 0.01);
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"L"});
    q.Push("short", "s1");
    q.Again("long", 1.0, "L");
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"s1"});
    q.Done("short", 0.01);
    EXPECT_EQ(Take(q, 1), std::vector<std::string>{"L"});
    q.Done("long", 1.0);
    EXPECT_EQ(TakeAll(q), std::vector<std::string>{"L2"});
    EXPECT_EQ(q.Waiting(), 0u);
}

}  // namespace
}  // namespace lumoreco::server
