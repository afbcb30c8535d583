// The recognition service over HTTP. A POST to any path carries one encoded query body; the
// answer is the encoded answer text. GET (or HEAD) /health answers "ok" and the number of indexed
// songs; GET /metrics the server's counters in the Prometheus text format (HttpSettings says
// whether this address serves them).
// A body that does not decode answers 400, one over the size or line limit 413, a failure of the
// catalogue 500, a request whose fingerprint lines could not be settled in time 503.
//
// Made to face any client. A few event-driven threads read and write every connection, so a
// connection that sends slowly or not at all costs a socket and a little memory, never a
// thread; requests read whole go to a pool of answering workers, their connections parked
// meanwhile. Limits (HttpSettings): connections in all, per client and per network (the oldest
// without a complete request shed near the budget), a time-out for each whole request (head and
// body), an idle time-out, header count and size, body size (a body must state its length:
// chunked ones get 411), the memory of all bodies together (a body that does not fit waits,
// unread, until one that does gives its memory back); ambiguous framing is refused with 400 and
// the connection closed, and a request line or header the library cannot read gets a 400
// before the connection goes. Pipelined requests on one connection are answered one after
// another, in order. A request is answered in turns of a few lines, each turn queued fairly by
// client address, by the answering time each client takes, and a few of one client's at a time
// while others wait, so that no client can keep every worker busy and a short request waits for
// a turn, not for others' long requests.
#ifndef LUMORECO_SERVER_HTTP_HTTP_SERVICE_H
#define LUMORECO_SERVER_HTTP_HTTP_SERVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/ClientAddress.h"
#include "http/ConnectionGuard.h"
#include "http/FairJobQueue.h"
#include "http/RequestFraming.h"
#include "metrics/MetricsRegistry.h"
#include "service/RecognitionService.h"
#include "service/RequestContext.h"
#include "service/RequestLog.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace lumoreco::server {

struct HttpSettings {
    std::string host = "127.0.0.1";
    int port = 0;        // 0: any free port, see Bind
    size_t threads = 4;  // answering workers
    // Requests of one client answered at once while others wait (alone, it may have every
    // worker); 0: a quarter of threads.
    size_t answeringPerClient = 0;
    size_t ioThreads = 2;         // threads that read and write the connections
    HeadLimits head;              // header fields, head bytes, body bytes
    ConnectionLimits connection;  // per client address, whole-request time-out
    size_t maxConnections = 1024;
    std::chrono::seconds idleTimeout{10};  // no byte either way for this long closes a connection
    TrustedProxies trustedProxies;         // whose X-Forwarded-For is believed
    std::chrono::milliseconds answerBudget = kDefaultAnswerBudget;  // from the request read whole
    // Bodies of all requests together, as they are read and until they are decoded: past it a
    // body that wants more memory is refused (its connection closed), so many large bodies at
    // once cannot take the server's memory.
    size_t maxBufferedBodyBytes = size_t{32} << 20;
    // Where requests, lines and refusals are counted; none: the service keeps its own.
    MetricsRegistry* metrics = nullptr;
    bool serveMetrics = true;  // GET /metrics answers here
    bool metricsOnly = false;  // only /metrics and /health answer here (a separate metrics address)
    bool logHealth = false;    // health probes get a log line like any request
};

class HttpService {
public:
    HttpService(QueryAnswerer& service, HttpSettings settings, RequestLog& log);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds the listening socket; the port bound, or -1 with the reason in *error.
    int Bind(std::string* error);

    // Serves until Stop; false when the server could not run. On Stop it takes no new
    // connections, finishes the requests it is answering and closes the rest.
    bool Run();

    // From any thread, also before Run has started.
    void Stop();

    // Whether health probes and metrics scrapes get log lines, from now on (a reload).
    void SetLogHealth(bool on) { logHealth_ = on; }

    struct RequestState;  // one request, from its head to its log line

private:
    struct Job {
        MHD_Connection* connection;
        RequestState* request;
    };
    void Begin(MHD_Connection* connection, const char* url, const char* method, RequestState& x);
    // One worker's turn on a request: true when it is answered (or refused) and may be sent.
    bool AnswerSome(RequestState& x);
    bool BeginQuery(RequestState& x);  // false: answered already (health, an undecodable body, a failure)
    void FinishQuery(RequestState& x);
    void Fail(RequestState& x, const std::exception& e);
    bool GrowBody(RequestState& x, size_t needed);  // false: over the body limit or the memory budget
    bool Charge(RequestState& x, size_t capacity);  // false: the memory budget has no room for it
    // The announced body's memory, or a wait for it (the connection suspended); false: refused.
    bool ReserveBody(MHD_Connection* connection, RequestState& x);
    void AdmitWaiting();           // resumes the waiting bodies that fit now
    void ExpireWaiting(bool all);  // refuses those that waited past the request time-out (all: every one)
    void ReleaseBody(RequestState& x);
    void Work();
    void Finished(MHD_Connection* connection, RequestState* x, bool completed);
    void ConnectionEvent(MHD_Connection* connection, bool opened);
    void AnswerUnreadableHead(MHD_Connection* connection);
    void WriteSummary();
    void Count(const RequestState& x, double seconds);
    void DrainAndStop(MHD_Daemon* daemon);

    friend struct HttpCallbacks;  // the library's callbacks, with its exact signatures

    QueryAnswerer& service_;
    HttpSettings settings_;
    RequestLog& log_;
    ConnectionGuard guard_;
    int listenSocket_ = -1;              // ours until a daemon is started on it, which closes it when stopped
    std::atomic<bool> draining_{false};  // the service is stopping: new connections are refused
    bool listenV6_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;      // the workers, and the drain at the end, wait on it
    std::condition_variable stopWake_;  // Run waits on it
    FairJobQueue<Job> jobs_;
    size_t inFlight_ = 0;  // parked for answering or answer not yet sent
    bool stopRequested_ = false;
    bool workersStop_ = false;
    std::vector<std::thread> workers_;
    std::atomic<size_t> bufferedBodyBytes_{0};
    std::mutex memoryMutex_;  // guards the waiting bodies, and makes a wait and an admission exclusive
    std::list<std::pair<MHD_Connection*, RequestState*>> memoryWaiters_;
    MetricsRegistry ownMetrics_;
    MetricsRegistry& metrics_;
    std::atomic<int64_t> openConnections_{0};
    std::atomic<bool> logHealth_;
    std::mutex messageMutex_;  // the library's messages, a few a second
    std::chrono::steady_clock::time_point messageWindow_;
    size_t messagesInWindow_ = 0;
    size_t messagesDropped_ = 0;
};

}  // namespace lumoreco::server

#endif
