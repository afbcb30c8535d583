/*
 * Passes claims from request threads to one writer thread, which hands them to the store in
 * groups. One mutex guards the queue, the pending map and the counters, and it is released while
 * the store works, so offering and looking up claims never wait for a transaction. A claim stays
 * in the pending map from Offer until Settle has seen its group, whether the store took it or
 * threw.
 */
#include "service/LearningQueue.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace lumoreco::server {

LearningQueue::LearningQueue(CatalogueStore& store, LearningRules rules, LearningQueueSettings settings,
                             SettledFn settled)
    : store_(store), rules_(rules), settings_(settings), settled_fn_(std::move(settled)) {
    // Started in the body, once every member the writer reads has been constructed.
    writer_ = std::thread([this] { Write(); });
}

LearningQueue::~LearningQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the writer cannot test its condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
}

bool LearningQueue::Offer(Claim claim) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++offered_;
        // A capacity of 0 counts as 1; otherwise every claim would be dropped.
        if (queue_.size() >= std::max<size_t>(settings_.capacity, 1)) {
            ++counts_.dropped;
            // offered_ already counts this claim and the writer will never see it, so it is
            // settled here.
            ++settled_;
            return false;
        }
        // The key is copied out before the claim is moved into the queue below. A later claim on
        // the same key replaces the song, so lookups give the newest one.
        Pending& pending = pending_[PendingKey{claim.client, claim.sig1, claim.sig2}];
        pending.songId = claim.songId;
        ++pending.held;
        queue_.push_back(std::move(claim));
    }
    wake_.notify_one();
    return true;
}

std::optional<uint32_t> LearningQueue::PendingClaim(const std::string& client, uint32_t sig1,
                                                    uint32_t sig2) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = pending_.find(PendingKey{client, sig1, sig2});
    if (it == pending_.end()) return std::nullopt;
    return it->second.songId;
}

void LearningQueue::Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = offered_;
    progress_.wait(lock, [&] { return settled_ >= target; });
}

LearningCounts LearningQueue::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

void LearningQueue::Write() {
    const size_t maxGroup = std::max<size_t>(settings_.maxGroup, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        // A few more claims may join the group while the first waits; a stop does not wait.
        const auto due = std::chrono::steady_clock::now() + settings_.maxDelay;
        wake_.wait_until(lock, due, [&] { return stopping_ || queue_.size() >= maxGroup; });
        // With 5000 claims queued and a maxGroup of 4096, 4096 go now and 904 stay for the next
        // turn, in the order they came.
        const size_t take = std::min(queue_.size(), maxGroup);
        std::vector<Claim> group(std::make_move_iterator(queue_.begin()),
                                 std::make_move_iterator(queue_.begin() + static_cast<std::ptrdiff_t>(take)));
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(take));
        // The claims have left queue_ but are still in pending_, so PendingClaim keeps answering
        // for them during the transaction.
        lock.unlock();
        std::vector<LearnOutcome> outcomes;
        bool committed = true;
        try {
            outcomes = store_.LearnSignatures(group, rules_);
        } catch (const std::exception&) {
            // Best-effort: a catalogue that refuses the group (a full disk, a lost connection)
            // costs its clients an engine run next time, nothing else.
            committed = false;
        }
        Settle(group, committed ? &outcomes : nullptr);
        lock.lock();
    }
}

void LearningQueue::Settle(const std::vector<Claim>& group, const std::vector<LearnOutcome>* outcomes) {
    // The callback runs before the mutex is taken, so it may call Counts or PendingClaim without
    // deadlock.
    if (settled_fn_) {
        for (size_t k = 0; k < group.size(); ++k) {
            settled_fn_(outcomes != nullptr && k < outcomes->size()
                            ? std::optional<LearnOutcome>((*outcomes)[k])
                            : std::nullopt);
        }
    }
    const bool committed = outcomes != nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Claim& claim : group) {
            const auto it = pending_.find(PendingKey{claim.client, claim.sig1, claim.sig2});
            // Two claims of one key give held = 2; settling the first leaves 1 and keeps the
            // entry, settling the second removes it.
            if (it != pending_.end() && --it->second.held == 0) pending_.erase(it);
        }
        (committed ? counts_.committed : counts_.failed) += group.size();
        ++counts_.groups;
        settled_ += group.size();
    }
    progress_.notify_all();
}

}  // namespace lumoreco::server
