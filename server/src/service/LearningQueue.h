// Claims on their way to the catalogue, off the answer path.
//
// A fingerprint match that teaches a signature is answered at once; its claim waits here and
// a writer thread commits the claims in groups, one transaction (one sync) per group. A group
// is whatever has queued when the writer is free, at most maxGroup claims; the writer waits at
// most maxDelay after a group's first claim for others to join it. The queue holds at most
// capacity claims: past that, a claim is dropped (Offer says so) and the answer goes out all
// the same, since learning only saves a later engine run.
//
// Until its group has committed, a claim answers its own client's signature queries from here
// (PendingClaim), as it would from the catalogue. The destructor commits everything offered
// before it, so a clean stop loses nothing acknowledged; a crash loses what had not committed:
// at most the group being written and what queued behind it.
#ifndef LUMORECO_SERVER_SERVICE_LEARNING_QUEUE_H
#define LUMORECO_SERVER_SERVICE_LEARNING_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {

struct LearningQueueSettings {
    size_t capacity = 8192;
    size_t maxGroup = 4096;
    std::chrono::milliseconds maxDelay{5};
};

struct LearningCounts {
    size_t committed = 0;  // claims in groups that committed
    size_t failed = 0;     // claims in groups that the catalogue refused
    size_t dropped = 0;    // claims that found the queue full
    size_t groups = 0;     // transactions
};

class LearningQueue {
public:
    // What became of each claim, once its group is settled: its outcome, or nullopt when the
    // catalogue refused the group. Called on the writer's thread.
    using SettledFn = std::function<void(std::optional<LearnOutcome>)>;

    LearningQueue(CatalogueStore& store, LearningRules rules, LearningQueueSettings settings,
                  SettledFn settled = nullptr);
    // Commits what was offered, then stops the writer.
    ~LearningQueue();
    LearningQueue(const LearningQueue&) = delete;
    LearningQueue& operator=(const LearningQueue&) = delete;

    // false: the queue is full and the claim is dropped.
    bool Offer(Claim claim);
    // The song of the client's latest claim on the signature that has not committed yet.
    std::optional<uint32_t> PendingClaim(const std::string& client, uint32_t sig1, uint32_t sig2) const;
    // Returns once every claim offered before the call has been committed (or refused).
    void Flush();
    LearningCounts Counts() const;

private:
    using PendingKey = std::tuple<std::string, uint32_t, uint32_t>;
    struct Pending {
        uint32_t songId = 0;
        size_t held = 0;  // claims of this key in the queue or in the group being written
    };

    void Write();
    void Settle(const std::vector<Claim>& group, const std::vector<LearnOutcome>* outcomes);

    CatalogueStore& store_;
    const LearningRules rules_;
    const LearningQueueSettings settings_;
    const SettledFn settled_fn_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;      // the writer: claims arrived, or stop
    std::condition_variable progress_;  // Flush: a group settled
    std::deque<Claim> queue_;
    std::map<PendingKey, Pending> pending_;
    uint64_t offered_ = 0;  // claims taken in, ever
    uint64_t settled_ = 0;  // of them, committed, refused or dropped
    LearningCounts counts_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace lumoreco::server

#endif
