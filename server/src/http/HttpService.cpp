#include "http/HttpService.h"

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>

#include "matching/MatchDecision.h"
#include "service/ClientKey.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {

using Clock = std::chrono::steady_clock;

constexpr size_t kLibraryMessagesPerSecond = 20;

// A worker's turn on a request ends after this many lines, or sooner once it has taken this
// long, and the rest of the request queues again: so a worker frees within a few milliseconds
// even when every one holds a request of costly lines (a loaded processor makes lines slower,
// the time bound keeps turns short all the same), and the queue costs nothing beside the lines.
constexpr size_t kLinesPerTurn = 32;
constexpr auto kTurnTime = std::chrono::milliseconds(2);

struct HttpService::RequestState {
    Clock::time_point start = Clock::now();  // the head was read
    Clock::time_point read;                  // the whole request was read
    std::string client;
    std::string method;
    std::string path;
    const char* kind = "other";   // for the metrics: query, health, metrics, other
    bool health = false;          // GET or HEAD /health
    bool metrics = false;         // GET /metrics
    const char* limit = nullptr;  // the limit that refused the request, if one did
    bool parked = false;          // handed to a worker
    // Its announced body did not fit the memory budget: the connection waits, unread (so the
    // peer's sending stops), until other bodies give memory back or the request time-out.
    Clock::time_point waitingSince;
    std::string body;         // as read; once decoded, the decoded text, which the query's lines point into
    size_t expectedBody = 0;  // Content-Length, when given
    size_t charged = 0;       // the body's capacity, counted against the memory budget
    std::optional<QueryInProgress> query;  // begun by a worker, answered a few lines at a time
    // The answer, once known.
    bool ready = false;
    bool closeAfter = false;  // the body was not read: the connection cannot carry another request
    int status = 0;
    std::string reply;
    // For the log line.
    bool answered = false;
    QueryStats stats;
    std::string note;
};

namespace {

struct HeaderScan {
    HeaderFields fields;
    std::vector<std::string_view> forwardedFor;
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto& scan = *static_cast<HeaderScan*>(cls);
    const std::string_view name = key != nullptr ? key : "";
    const std::string_view text = value != nullptr ? value : "";
    scan.fields.emplace_back(name, text);
    if (HeaderNameIs(name, "X-Forwarded-For")) scan.forwardedFor.push_back(text);
    return MHD_YES;
}

MHD_Result Send(MHD_Connection* connection, const HttpService::RequestState& x);

}  // namespace

// The library calls these; they hand over to the service.
struct HttpCallbacks {
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* uploadData, size_t* uploadSize,
                             void** context) {
        auto& self = *static_cast<HttpService*>(cls);
        auto* x = static_cast<HttpService::RequestState*>(*context);
        if (x == nullptr) {
            // The head is read whole; nothing of the body yet.
            x = new HttpService::RequestState();
            *context = x;
            self.Begin(connection, url, method, *x);
            return x->ready ? Send(connection, *x) : MHD_YES;
        }
        if (x->ready) {
            // Answered by a worker (the connection is back from parking), or refused earlier.
            if (*uploadSize != 0) {
                *uploadSize = 0;
                return MHD_YES;
            }
            return Send(connection, *x);
        }
        if (*uploadSize == 0 && x->body.size() < x->expectedBody) {
            // Called again once its wait for memory is over, before any of the body.
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            // A piece of the body (of the length its head stated: a chunked one is refused at
            // the head). The limits hold for the bytes that really arrive.
            if (!self.GrowBody(*x, x->body.size() + *uploadSize)) {
                *uploadSize = 0;
                x->ready = true;
                x->closeAfter = true;
                // The library may not take an answer in the middle of a body; the connection is
                // then closed without one, which ends the body as surely.
                return Send(connection, *x);
            }
            x->body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // The whole request is read: park the connection and let a worker answer.
        x->read = Clock::now();
        self.guard_.RequestRead(connection);
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            ++self.inFlight_;
            x->parked = true;
            MHD_suspend_connection(connection);
            // Fair between clients as the learning counts them: one holder of a whole IPv6 /64
            // is one client here too.
            self.jobs_.Push(ClientKey(x->client), {connection, x});
        }
        self.wake_.notify_one();
        return MHD_YES;
    }

    static void Completed(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code) {
        auto& self = *static_cast<HttpService*>(cls);
        auto* x = static_cast<HttpService::RequestState*>(*context);
        *context = nullptr;
        self.Finished(connection, x, code == MHD_REQUEST_TERMINATED_COMPLETED_OK);
    }

    // While draining, a new connection is closed as soon as it is accepted.
    static MHD_Result Admit(void* cls, const sockaddr* /*peer*/, socklen_t /*length*/) {
        return static_cast<HttpService*>(cls)->draining_.load() ? MHD_NO : MHD_YES;
    }

    static void Notify(void* cls, MHD_Connection* connection, void** /*socketContext*/,
                       MHD_ConnectionNotificationCode code) {
        static_cast<HttpService*>(cls)->ConnectionEvent(connection, code == MHD_CONNECTION_NOTIFY_STARTED);
    }

    static void LibraryMessage(void* cls, const char* format, va_list args) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string message = text;
        while (!message.empty() && message.back() == '\n') message.pop_back();
        auto& self = *static_cast<HttpService*>(cls);
        // The library speaks once for every malformed request and every connection that breaks
        // off; past a few lines a second, the rest are only counted for the summary line.
        {
            std::lock_guard<std::mutex> lock(self.messageMutex_);
            const auto now = Clock::now();
            if (now - self.messageWindow_ >= std::chrono::seconds(1)) {
                self.messageWindow_ = now;
                self.messagesInWindow_ = 0;
            }
            if (++self.messagesInWindow_ > kLibraryMessagesPerSecond) {
                ++self.messagesDropped_;
                return;
            }
        }
        self.log_.Message("http: " + EscapeLogWords(message));
    }
};

namespace {

MHD_Result Send(MHD_Connection* connection, const HttpService::RequestState& x) {
    MHD_Response* response = MHD_create_response_from_buffer(
        x.reply.size(), const_cast<char*>(x.reply.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    if (x.closeAfter) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(x.status), response);
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

namespace {

ConnectionLimits WithBudget(ConnectionLimits limits, size_t maxConnections) {
    limits.maxConnections = maxConnections;
    return limits;
}

}  // namespace

HttpService::HttpService(QueryAnswerer& service, HttpSettings settings, RequestLog& log)
    : service_(service),
      settings_(std::move(settings)),
      log_(log),
      guard_(WithBudget(settings_.connection, settings_.maxConnections)),
      jobs_(settings_.answeringPerClient > 0 ? settings_.answeringPerClient
                                             : std::max<size_t>(1, settings_.threads / 4)),
      metrics_(settings_.metrics != nullptr ? *settings_.metrics : ownMetrics_),
      logHealth_(settings_.logHealth) {
    if (settings_.metricsOnly) return;
    metrics_.Gauge(
        "lumoreco_http_open_connections", "Connections open now.",
        [this] { return static_cast<double>(openConnections_.load()); }, this);
    metrics_.Gauge(
        "lumoreco_http_buffered_body_bytes", "Bytes of request bodies held now, of all requests.",
        [this] { return static_cast<double>(bufferedBodyBytes_.load()); }, this);
    metrics_.Gauge(
        "lumoreco_http_waiting_requests",
        "Requests read whole that wait now for an answering thread, also between their turns.",
        [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return static_cast<double>(jobs_.Waiting());
        },
        this);
}

HttpService::~HttpService() {
    metrics_.RemoveGauges(this);
    Stop();
    if (listenSocket_ >= 0) ::close(listenSocket_);
}

void HttpService::Begin(MHD_Connection* connection, const char* url, const char* method, RequestState& x) {
    x.method = method != nullptr ? method : "";
    x.path = url != nullptr ? url : "";
    guard_.HeadRead(connection);
    HeaderScan scan;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectHeader, &scan);

    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const auto peer = AddressOfSocket(info != nullptr ? info->client_addr : nullptr);
    if (peer) x.client = ResolveClientAddress(*peer, scan.forwardedFor, settings_.trustedProxies).Text();

    const MHD_ConnectionInfo* size =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    const HeadVerdict verdict =
        CheckRequestHead(scan.fields, size != nullptr ? size->header_size : 0, settings_.head);
    x.expectedBody = verdict.contentLength;
    if (verdict.status != 0) {
        x.ready = true;
        x.closeAfter = true;
        x.status = verdict.status;
        if (verdict.status == 431) x.limit = "max_headers";
        if (verdict.status == 413) x.limit = "max_body";
        x.note = verdict.reason;
        x.reply = verdict.reason + "\n";
        return;
    }
    const bool get = x.method == "GET" || x.method == "HEAD";
    if (get && x.path == "/health") {
        x.kind = "health";
        x.health = true;
        return;  // answered by a worker like any other, so that it shows the workers are alive
    }
    if (get && x.path == "/metrics" && settings_.serveMetrics) {
        x.kind = "metrics";
        x.ready = true;
        x.status = 200;
        x.metrics = true;
        x.reply = metrics_.Render();
        return;
    }
    if (x.method == "POST" && !settings_.metricsOnly) {
        x.kind = "query";
        // An announced body has its memory taken now, so a refusal can still be answered.
        if (x.expectedBody > 0 && !ReserveBody(connection, x)) {
            x.ready = true;
            x.closeAfter = true;
        }
        return;
    }
    x.ready = true;
    x.status = get || settings_.metricsOnly ? 404 : 405;
    x.reply = x.status == 404 ? "not found\n" : "method not allowed\n";
}

bool HttpService::GrowBody(RequestState& x, size_t needed) {
    if (needed > settings_.head.maxBodyBytes) {
        x.status = 413;
        x.limit = "max_body";
        x.note = "body too large";
        x.reply = "body too large\n";
        ReleaseBody(x);
        return false;
    }
    if (needed <= x.body.capacity()) return true;
    // Room for the whole announced body at once; anything beyond it (which the library should
    // never pass on) by doubling, never past the body limit.
    const size_t capacity = x.expectedBody >= needed ? x.expectedBody
                                                     : std::min(settings_.head.maxBodyBytes,
                                                                std::max(needed, 2 * x.body.capacity()));
    if (!Charge(x, capacity)) {
        x.status = 503;
        x.limit = "max_body_memory";
        x.note = "request bodies over their memory budget";
        x.reply = "busy\n";
        ReleaseBody(x);
        return false;
    }
    return true;
}

bool HttpService::Charge(RequestState& x, size_t capacity) {
    if (capacity <= x.charged) return true;
    const size_t more = capacity - x.charged;
    if (bufferedBodyBytes_.fetch_add(more) + more > settings_.maxBufferedBodyBytes) {
        bufferedBodyBytes_ -= more;
        return false;
    }
    x.charged = capacity;
    x.body.reserve(capacity);
    return true;
}

bool HttpService::ReserveBody(MHD_Connection* connection, RequestState& x) {
    // A body that could never fit is refused at once.
    if (x.expectedBody > settings_.maxBufferedBodyBytes) return GrowBody(x, x.expectedBody);
    std::lock_guard<std::mutex> lock(memoryMutex_);
    if (Charge(x, x.expectedBody)) return true;
    // Refused, the peer would send it again at once, and again: it waits instead, unread, and
    // its sender with it. A smaller body that fits goes past it meanwhile.
    x.waitingSince = Clock::now();
    memoryWaiters_.emplace_back(connection, &x);
    MHD_suspend_connection(connection);
    return true;
}

void HttpService::ReleaseBody(RequestState& x) {
    std::string().swap(x.body);
    const size_t freed = x.charged;
    bufferedBodyBytes_ -= freed;
    x.charged = 0;
    if (freed > 0) AdmitWaiting();
}

void HttpService::AdmitWaiting() {
    std::lock_guard<std::mutex> lock(memoryMutex_);
    for (auto it = memoryWaiters_.begin(); it != memoryWaiters_.end();) {
        RequestState& w = *it->second;
        if (!Charge(w, w.expectedBody)) {
            ++it;
            continue;
        }
        MHD_resume_connection(it->first);
        it = memoryWaiters_.erase(it);
    }
}

void HttpService::ExpireWaiting(bool all) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(memoryMutex_);
    for (auto it = memoryWaiters_.begin(); it != memoryWaiters_.end();) {
        RequestState& w = *it->second;
        if (!all && now - w.waitingSince < settings_.connection.requestTimeout) {
            ++it;
            continue;
        }
        w.ready = true;
        w.closeAfter = true;
        w.status = 503;
        w.limit = "max_body_memory";
        w.note = "request bodies over their memory budget until the request time-out";
        w.reply = "busy\n";
        MHD_resume_connection(it->first);
        it = memoryWaiters_.erase(it);
    }
}

bool HttpService::AnswerSome(RequestState& x) {
    if (!x.query) {
        if (!BeginQuery(x)) return true;
    }
    try {
        const auto until = Clock::now() + kTurnTime;
        for (size_t lines = 0; lines < kLinesPerTurn && !x.query->status; ++lines) {
            if (lines > 0 && Clock::now() >= until) break;
            service_.Continue(*x.query, 1);
        }
    } catch (const std::exception& e) {
        Fail(x, e);
        return true;
    }
    if (!x.query->status) return false;
    FinishQuery(x);
    return true;
}

bool HttpService::BeginQuery(RequestState& x) {
    if (x.health) {
        x.ready = true;
        x.status = 200;
        x.reply = "ok " + std::to_string(service_.IndexedSongs()) + "\n";
        return false;
    }
    std::string text;
    std::string error;
    const bool decoded = DecodeRequestBody(x.body, text, &error);
    if (!decoded) {
        ReleaseBody(x);
        x.ready = true;
        x.status = 400;
        x.note = error;
        x.reply = error + "\n";
        return false;
    }
    // The decoded text takes the body's place until the answer is made, and its memory stays
    // counted: it is smaller than the body, and a query answered in turns may keep it a while.
    x.body.swap(text);
    std::string().swap(text);
    const size_t capacity = x.body.capacity();
    if (capacity < x.charged) {
        bufferedBodyBytes_ -= x.charged - capacity;
        x.charged = capacity;
        AdmitWaiting();
    }
    x.query.emplace();
    // The budget counts from the moment the request was read whole, so time spent waiting
    // for a worker, also between the request's turns, counts too: an overloaded server answers
    // 503 rather than late.
    x.query->context = MakeRequestContext(x.client, settings_.answerBudget, x.read);
    try {
        service_.Begin(*x.query, x.body);
    } catch (const std::exception& e) {
        Fail(x, e);
        return false;
    }
    return true;
}

void HttpService::Fail(RequestState& x, const std::exception& e) {
    ReleaseBody(x);
    x.ready = true;
    x.answered = true;
    x.stats = std::move(x.query->stats);
    x.query.reset();
    x.status = 500;
    x.note = e.what();
    x.reply = "catalogue failure\n";
}

void HttpService::FinishQuery(RequestState& x) {
    QueryInProgress& query = *x.query;
    x.ready = true;
    x.answered = true;
    x.stats = std::move(query.stats);
    const QueryStatus status = *query.status;
    std::string answer = std::move(query.answer);
    x.query.reset();
    ReleaseBody(x);
    if (status == QueryStatus::TooManyLines) {
        x.status = 413;
        x.limit = "max_lines";
        x.note = "more lines than allowed";
        x.reply = "too many query lines\n";
        return;
    }
    if (status == QueryStatus::Malformed) {
        x.status = 400;
        x.note = x.stats.failure;
        x.reply = x.stats.failure + "\n";
        return;
    }
    if (status == QueryStatus::Unsettled) {
        x.status = 503;
        x.limit = "deadline";
        x.note = x.stats.failure.empty() ? "deadline passed" : x.stats.failure;
        x.reply = "no time left to match the fingerprints\n";
        return;
    }
    x.reply = EncodeAnswerText(answer);
    if (x.reply.empty()) {
        // Even an answer of no lines encodes its terminating zero: empty means no memory.
        x.status = 500;
        x.note = "out of memory encoding the answer";
        x.reply = "answer failure\n";
        return;
    }
    x.status = 200;
}

void HttpService::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        // Asked to stop, a worker still answers every parked request before it goes.
        wake_.wait(lock, [this] { return jobs_.Ready() || (workersStop_ && jobs_.Waiting() == 0); });
        auto next = jobs_.Take();
        if (!next) return;
        lock.unlock();
        const auto started = Clock::now();
        // One turn: a few lines of the request, so that a long request does not hold a worker
        // while others' short ones wait; what is left of it queues again behind them.
        const bool done = AnswerSome(*next->second.request);
        const double cost = std::chrono::duration<double>(Clock::now() - started).count();
        // From here the request belongs to the event thread again, which may end it at once.
        if (done) MHD_resume_connection(next->second.connection);
        lock.lock();
        if (done) {
            jobs_.Done(next->first, cost);
        } else {
            jobs_.Again(next->first, cost, next->second);
        }
        if (workersStop_ && jobs_.Waiting() == 0) wake_.notify_all();
    }
}

void HttpService::Finished(MHD_Connection* connection, RequestState* x, bool completed) {
    // An answer given before its body was read ends the connection too: what the peer sends on
    // is that body, not a head to answer as unreadable.
    guard_.AnswerSent(connection, completed && !(x != nullptr && x->closeAfter));
    if (x == nullptr) return;
    RequestRecord record;
    record.remote = x->client;
    record.method = x->method;
    record.path = x->path;
    record.status = x->status;
    record.answered = x->answered;
    record.stats = x->stats;
    record.note = x->note;
    if (!completed)
        record.note += record.note.empty() ? "connection ended early" : "; connection ended early";
    record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - x->start).count();
    Count(*x, record.milliseconds / 1000);
    // Health probes come every few seconds from every balancer and would bury the requests.
    if (!(x->health || x->metrics) || logHealth_ || record.status != 200) log_.Write(record);
    ReleaseBody(*x);
    if (x->parked) {
        std::lock_guard<std::mutex> lock(mutex_);
        --inFlight_;
        wake_.notify_all();
    }
    delete x;
}

void HttpService::Count(const RequestState& x, double seconds) {
    const std::string status = std::to_string(x.status);
    metrics_
        .Counter("lumoreco_http_requests_total", "Requests answered, by kind and status.",
                 {{"kind", x.kind}, {"status", status}})
        .Add();
    metrics_
        .Histogram("lumoreco_http_request_duration_seconds",
                   "Time from a request's head to its answer, by kind.", LatencyBuckets(), {{"kind", x.kind}})
        .Observe(seconds);
    if (x.limit != nullptr) {
        metrics_
            .Counter("lumoreco_http_limits_hit_total", "Requests refused by a limit, by limit.",
                     {{"limit", x.limit}})
            .Add();
    }
    if (!x.answered) return;
    const auto lines = [this](const char* outcome, size_t n) {
        if (n == 0) return;
        metrics_
            .Counter("lumoreco_query_lines_total",
                     "Query lines answered, by outcome: signature_hit, fingerprint_match, not_found "
                     "(code 2), open (code 0); unreadable lines count also in their code.",
                     {{"outcome", outcome}})
            .Add(n);
    };
    lines("signature_hit", x.stats.bySignature);
    lines("fingerprint_match", x.stats.found - std::min(x.stats.found, x.stats.bySignature));
    lines("not_found", x.stats.unknown);
    lines("open", x.stats.open);
    lines("unreadable", x.stats.unreadable);
    for (const LineDecision& d : x.stats.decisions) {
        metrics_
            .Counter("lumoreco_fingerprint_decisions_total",
                     "Fingerprint lines the matcher decided, by result and reason.",
                     {{"matched", d.matched ? "true" : "false"}, {"reason", matching::ReasonName(d.reason)}})
            .Add();
    }
}

void HttpService::ConnectionEvent(MHD_Connection* connection, bool opened) {
    if (!opened) {
        --openConnections_;
        if (guard_.Closed(connection)) AnswerUnreadableHead(connection);
        return;
    }
    ++openConnections_;
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const auto peer = AddressOfSocket(info != nullptr ? info->client_addr : nullptr);
    if (fd == nullptr || !peer) return;
    if (!guard_.Opened(connection, fd->connect_fd, peer->Text(), settings_.trustedProxies.Contains(*peer))) {
        metrics_
            .Counter("lumoreco_http_connections_refused_total", "Connections closed at once, by reason.",
                     {{"reason", "per_client_limit"}})
            .Add();
    }
}

void HttpService::AnswerUnreadableHead(MHD_Connection* connection) {
    // The library closes a connection whose request line or header it cannot read without a word;
    // the peer is told why, as any other malformed request is. The socket is still open here and
    // takes these few bytes without blocking, or the peer is gone and nothing is lost.
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (fd == nullptr) return;
    static constexpr char kAnswer[] =
        "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain\r\n"
        "Content-Length: 12\r\n\r\nbad request\n";
    (void)::send(fd->connect_fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    metrics_
        .Counter("lumoreco_http_limits_hit_total", "Requests refused by a limit, by limit.",
                 {{"limit", "unreadable_head"}})
        .Add();
}

int HttpService::Bind(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr)
            *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) + ": " + why;
        return -1;
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(settings_.port);
    // An IPv6 address may come in brackets, as in URLs ("[::1]").
    std::string host = settings_.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) return fail(gai_strerror(rc));
    std::string why = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(s, a->ai_addr, a->ai_addrlen) == 0 && ::listen(s, 1024) == 0) {
            listenSocket_ = s;
            listenV6_ = a->ai_family == AF_INET6;
            break;
        }
        why = std::strerror(errno);
        ::close(s);
    }
    freeaddrinfo(found);
    if (listenSocket_ < 0) return fail(why);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &length);
    return listenV6_ ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                     : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool HttpService::Run() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopRequested_) return true;
        workersStop_ = false;
    }
    if (listenSocket_ < 0) return false;
    for (size_t k = 0; k < std::max<size_t>(1, settings_.threads); ++k)
        workers_.emplace_back([this] { Work(); });

    // Turbo keeps the library from shutting a connection's sending side before it tells us the
    // connection ends, so a peer whose request line it could not read can still be told 400.
    unsigned flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | MHD_USE_TURBO;
    if (listenV6_) flags |= MHD_USE_IPv6;
    // The connection's memory holds its head and the start of its answer; a head that does not
    // fit is refused by the library itself, so this is set well above the head limit.
    const size_t connectionMemory = std::max<size_t>(32 * 1024, 2 * settings_.head.maxHeaderBytes + 8192);
    // One event thread is the daemon's own; a pool is only asked for when there are more.
    const unsigned ioThreads = static_cast<unsigned>(std::max<size_t>(1, settings_.ioThreads));
    // The pool's size is only given when there is a pool: the library warns about a size of 0.
    // The option is the last of the list, so that leaving it out is ending the list one early.
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, &HttpCallbacks::Admit, this, &HttpCallbacks::Access, this, MHD_OPTION_EXTERNAL_LOGGER,
        &HttpCallbacks::LibraryMessage, this,  // first, to catch all
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listenSocket_), MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(settings_.maxConnections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(settings_.idleTimeout.count()), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        connectionMemory, MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::Completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &HttpCallbacks::Notify, this, MHD_OPTION_STRICT_FOR_CLIENT, 1,
        ioThreads > 1 ? MHD_OPTION_THREAD_POOL_SIZE : MHD_OPTION_END, ioThreads, MHD_OPTION_END);
    if (daemon == nullptr) {
        DrainAndStop(nullptr);
        return false;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto lastSummary = Clock::now();
        while (!stopRequested_) {
            // Refused and timed-out connections are summed up every few seconds rather than
            // logged one by one: a flood of them must not become a flood of log lines.
            // Bodies that waited for memory past the request time-out are refused once a second.
            stopWake_.wait_for(lock, std::chrono::seconds(1));
            lock.unlock();
            ExpireWaiting(false);
            if (Clock::now() - lastSummary >= std::chrono::seconds(5)) {
                lastSummary = Clock::now();
                WriteSummary();
            }
            lock.lock();
        }
    }
    DrainAndStop(daemon);
    return true;
}

void HttpService::DrainAndStop(MHD_Daemon* daemon) {
    // No new connections from here on. The library's own quiesce is not used: with epoll event
    // threads it races them for the listen socket's removal from the epoll set and aborts the
    // process when it loses.
    draining_ = true;
    ExpireWaiting(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workersStop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
    if (daemon == nullptr) return;
    {
        // Every parked request has been answered; let the answers go out before closing.
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::seconds(5), [this] { return inFlight_ == 0; });
    }
    MHD_stop_daemon(daemon);
    listenSocket_ = -1;  // the library closes a listen socket it was given when it stops
    WriteSummary();
}

void HttpService::WriteSummary() {
    const auto t = guard_.TakeTally();
    if (t.timedOut != 0) {
        metrics_
            .Counter("lumoreco_http_connections_timed_out_total",
                     "Connections closed past the request time-out (counted every 5 s).")
            .Add(t.timedOut);
    }
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(messageMutex_);
        std::swap(dropped, messagesDropped_);
    }
    if (t.shed != 0) {
        metrics_
            .Counter("lumoreco_http_connections_shed_total",
                     "Connections without a complete request closed to keep room for new ones (counted "
                     "every 5 s).")
            .Add(t.shed);
    }
    if (t.refused == 0 && t.timedOut == 0 && t.shed == 0 && dropped == 0) return;
    std::string line = "connections: " + std::to_string(t.refused) +
                       " refused over the per-client or per-network limit, " + std::to_string(t.timedOut) +
                       " closed past the request time-out, " + std::to_string(t.shed) +
                       " shed near the connection budget, " + std::to_string(t.open) + " open";
    if (dropped != 0) line += "; " + std::to_string(dropped) + " messages of the HTTP library not shown";
    log_.Message(line);
}

void HttpService::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
    }
    stopWake_.notify_all();
}

}  // namespace lumoreco::server
