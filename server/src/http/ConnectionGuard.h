// The limits that concern connections rather than requests: how many one client may hold open,
// how many one network, and how long a connection may take to deliver a whole request. A client
// and a network are those the learning counts (ClientKey, NetworkKey: an IPv4 address and its
// /24, an IPv6 /64 and its /48), so that a holder of many addresses is held as one. When the
// connections in all come near their budget, the oldest of those without a complete request
// (idle, or sending slowly) are shed, so a new client still finds room. The clock for a
// request starts when its connection opens or its previous answer has gone out, so a client
// that trickles its head or body a byte at a time loses the connection when the time is up,
// however busy it keeps it. Connections are closed by shutting their socket down; the server
// then sees the end of the stream and closes them in its own time.
//
// Not tied to the HTTP library: connections are known by an opaque key and their socket.
#ifndef LUMORECO_SERVER_HTTP_CONNECTION_GUARD_H
#define LUMORECO_SERVER_HTTP_CONNECTION_GUARD_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace lumoreco::server {

struct ConnectionLimits {
    size_t maxPerAddress = 32;   // per client
    size_t maxPerNetwork = 256;  // per network, of all its clients
    std::chrono::milliseconds requestTimeout{15000};
    // The budget of connections in all; 0: none is shed. Past all but a sixteenth of it the
    // oldest connection without a complete request is shed for each new one.
    size_t maxConnections = 0;
};

class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the watcher that enforces the request time-out.
    explicit ConnectionGuard(ConnectionLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // A connection was accepted from address. Connections beyond its client's or network's limit
    // are shut down at once (false); exempt ones (a trusted proxy speaks for many clients) only
    // count.
    bool Opened(const void* key, int socket, const std::string& address, bool exempt);
    // The head of its next request was read and understood.
    void HeadRead(const void* key);
    // Its request has been read whole: the time-out stops while it is answered.
    void RequestRead(const void* key);
    // Its answer went out: the next request's time starts. Not completed: the request broke
    // off (a refused body, an error) and the connection ends with it, nothing more owed.
    void AnswerSent(const void* key, bool completed = true);
    // True when the peer sent bytes since its last answer that never became a request head (a
    // request line or header the server could not read) and the connection was not ended by a
    // limit: such a peer is owed a 400 before the socket goes.
    bool Closed(const void* key);

    // Counts since the last call, for the server's periodic summary line.
    struct Tally {
        size_t refused = 0;   // over the per-client or per-network limit
        size_t shed = 0;      // without a complete request, to keep room in the budget
        size_t timedOut = 0;  // past the request time-out
        size_t open = 0;      // now
    };
    Tally TakeTally();

private:
    struct Entry {
        int socket = -1;
        std::string client;
        std::string network;
        bool counted = false;
        bool reading = true;
        bool shut = false;
        bool headRead = false;
        bool brokenOff = false;       // of the request now being read
        uint64_t receivedBefore = 0;  // bytes from the peer up to its last answer
        Clock::time_point since;
    };
    void Watch();
    void ShedOldestWaiting(const void* keep);  // under the lock
    static void Release(std::unordered_map<std::string, size_t>& counts, const std::string& key);

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<const void*, Entry> connections_;
    std::unordered_map<std::string, size_t> perClient_;
    std::unordered_map<std::string, size_t> perNetwork_;
    Tally tally_;
    std::thread watcher_;
};

}  // namespace lumoreco::server

#endif
