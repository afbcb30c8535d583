#include "http/ConnectionGuard.h"

#include <sys/socket.h>

#include <algorithm>

namespace lumoreco::server {

ConnectionGuard::ConnectionGuard(ConnectionLimits limits) : limits_(limits) {
    watcher_ = std::thread([this] { Watch(); });
}

ConnectionGuard::~ConnectionGuard() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    watcher_.join();
}

bool ConnectionGuard::Opened(const void* key, int socket, const std::string& address, bool exempt) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry& e = connections_[key];
    e.socket = socket;
    e.address = address;
    e.since = Clock::now();
    size_t& count = perAddress_[address];
    if (!exempt && count >= limits_.maxPerAddress) {
        if (count == 0) perAddress_.erase(address);
        e.shut = true;
        ++tally_.refused;
        ::shutdown(socket, SHUT_RDWR);
        return false;
    }
    ++count;
    e.counted = true;
    return true;
}

void ConnectionGuard::RequestRead(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it != connections_.end()) it->second.reading = false;
}

void ConnectionGuard::AnswerSent(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it == connections_.end()) return;
    it->second.reading = true;
    it->second.since = Clock::now();
}

void ConnectionGuard::Closed(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it == connections_.end()) return;
    if (it->second.counted) {
        const auto a = perAddress_.find(it->second.address);
        if (a != perAddress_.end() && --a->second == 0) perAddress_.erase(a);
    }
    connections_.erase(it);
}

ConnectionGuard::Tally ConnectionGuard::TakeTally() {
    std::lock_guard<std::mutex> lock(mutex_);
    Tally t = tally_;
    t.open = connections_.size();
    tally_ = Tally();
    return t;
}

void ConnectionGuard::Watch() {
    // A tenth of the time-out between looks (at most a quarter second) keeps the overrun small.
    const auto step = std::clamp<std::chrono::milliseconds>(
        limits_.requestTimeout / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, step);
        const auto now = Clock::now();
        for (auto& [key, e] : connections_) {
            // The socket stays open until Closed has run (the server closes it after telling us),
            // so the descriptor cannot belong to another connection here.
            if (e.reading && !e.shut && now - e.since > limits_.requestTimeout) {
                e.shut = true;
                ++tally_.timedOut;
                ::shutdown(e.socket, SHUT_RDWR);
            }
        }
    }
}

}  // namespace lumoreco::server
