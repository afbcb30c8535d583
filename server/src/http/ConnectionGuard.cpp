#include "http/ConnectionGuard.h"

#include <linux/tcp.h>  // tcp_info with the bytes received
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

#include "service/ClientKey.h"

namespace lumoreco::server {

namespace {

// What the kernel has taken from the peer on this socket, whatever the server has read of it.
uint64_t BytesReceived(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
    if (length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return 0;
    return info.tcpi_bytes_received;
}

}  // namespace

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
    e.client = ClientKey(address);
    e.network = NetworkKey(address);
    e.since = Clock::now();
    size_t& client = perClient_[e.client];
    size_t& network = perNetwork_[e.network];
    if (!exempt && (client >= limits_.maxPerAddress || network >= limits_.maxPerNetwork)) {
        if (client == 0) perClient_.erase(e.client);
        if (network == 0) perNetwork_.erase(e.network);
        e.shut = true;
        ++tally_.refused;
        ::shutdown(socket, SHUT_RDWR);
        return false;
    }
    ++client;
    ++network;
    e.counted = true;
    if (limits_.maxConnections > 0) {
        const size_t room = std::max<size_t>(1, limits_.maxConnections / 16);
        if (connections_.size() + room > limits_.maxConnections) ShedOldestWaiting(key);
    }
    return true;
}

void ConnectionGuard::ShedOldestWaiting(const void* keep) {
    // A scan of every connection: it only runs near the budget, and a budget is a few thousand.
    Entry* oldest = nullptr;
    for (auto& [key, e] : connections_) {
        if (key == keep || !e.reading || e.shut) continue;
        if (oldest == nullptr || e.since < oldest->since) oldest = &e;
    }
    if (oldest == nullptr) return;
    oldest->shut = true;
    ++tally_.shed;
    ::shutdown(oldest->socket, SHUT_RDWR);
}

void ConnectionGuard::Release(std::unordered_map<std::string, size_t>& counts, const std::string& key) {
    const auto it = counts.find(key);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
}

void ConnectionGuard::HeadRead(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it != connections_.end()) it->second.headRead = true;
}

void ConnectionGuard::RequestRead(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it != connections_.end()) it->second.reading = false;
}

void ConnectionGuard::AnswerSent(const void* key, bool completed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it == connections_.end()) return;
    it->second.reading = true;
    it->second.headRead = false;
    it->second.brokenOff = it->second.brokenOff || !completed;
    it->second.receivedBefore = BytesReceived(it->second.socket);
    it->second.since = Clock::now();
}

bool ConnectionGuard::Closed(const void* key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = connections_.find(key);
    if (it == connections_.end()) return false;
    const Entry& e = it->second;
    // The peer's end of the stream takes one sequence number of its own, counted as a byte.
    const bool unreadable =
        !e.shut && !e.brokenOff && !e.headRead && BytesReceived(e.socket) > e.receivedBefore + 1;
    if (it->second.counted) {
        Release(perClient_, it->second.client);
        Release(perNetwork_, it->second.network);
    }
    connections_.erase(it);
    return unreadable;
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
