// The limits that concern connections rather than requests: how many one client address may
// hold open, and how long a connection may take to deliver a whole request. The clock for a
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
    size_t maxPerAddress = 32;
    std::chrono::milliseconds requestTimeout{15000};
};

class ConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the watcher that enforces the request time-out.
    explicit ConnectionGuard(ConnectionLimits limits);
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // A connection was accepted from address. Connections beyond the address's limit are shut
    // down at once (false); exempt ones (a trusted proxy speaks for many clients) only count.
    bool Opened(const void* key, int socket, const std::string& address, bool exempt);
    // The head of its next request was read and understood.
    void HeadRead(const void* key);
    // Its request has been read whole: the time-out stops while it is answered.
    void RequestRead(const void* key);
    // Its answer went out: the next request's time starts. Not completed: the exchange broke
    // off (a refused body, an error) and the connection ends with it, nothing more owed.
    void AnswerSent(const void* key, bool completed = true);
    // True when the peer sent bytes since its last answer that never became a request head (a
    // request line or header the server could not read) and the connection was not ended by a
    // limit: such a peer is owed a 400 before the socket goes.
    bool Closed(const void* key);

    // Counts since the last call, for the server's periodic summary line.
    struct Tally {
        size_t refused = 0;   // over the per-address limit
        size_t timedOut = 0;  // past the request time-out
        size_t open = 0;      // now
    };
    Tally TakeTally();

private:
    struct Entry {
        int socket = -1;
        std::string address;
        bool counted = false;
        bool reading = true;
        bool shut = false;
        bool headRead = false;
        bool brokenOff = false;       // of the request now being read
        uint64_t receivedBefore = 0;  // bytes from the peer up to its last answer
        Clock::time_point since;
    };
    void Watch();

    ConnectionLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::unordered_map<const void*, Entry> connections_;
    std::unordered_map<std::string, size_t> perAddress_;
    Tally tally_;
    std::thread watcher_;
};

}  // namespace lumoreco::server

#endif
