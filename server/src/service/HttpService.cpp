#include "service/HttpService.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "protocol/WireCodec.h"

namespace lumoreco::server {

namespace {

using Clock = std::chrono::steady_clock;

// What the handler learned about the request it served; the logger, which runs on the same
// worker thread after the response is written, reads it. Requests that never reach a handler
// (refused as too large) leave it empty.
struct RequestTrace {
    Clock::time_point start;
    bool answered = false;
    QueryStats stats;
    std::string note;
};
thread_local RequestTrace tTrace;

}  // namespace

HttpService::HttpService(RecognitionService& service, HttpSettings settings, RequestLog& log)
    : service_(service),
      settings_(std::move(settings)),
      log_(log),
      server_(std::make_unique<httplib::Server>()) {
    const size_t threads = settings_.threads > 0 ? settings_.threads : 1;
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(settings_.maxBodyBytes);
    // Answers are small and go out in more than one write; without this, Nagle's algorithm and
    // the client's delayed acknowledgement hold each answer back by tens of milliseconds.
    server_->set_tcp_nodelay(true);

    server_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        tTrace = RequestTrace();
        tTrace.start = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server_->Get("/health", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content("ok " + std::to_string(service_.IndexedSongs()) + "\n", "text/plain");
    });

    server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
        std::string text;
        std::string error;
        if (!DecodeRequestBody(req.body, text, &error)) {
            tTrace.note = error;
            res.status = 400;
            res.set_content(error + "\n", "text/plain");
            return;
        }
        std::string answer;
        QueryStats stats;
        try {
            const QueryStatus status =
                service_.Answer(MakeRequestContext(req.remote_addr, kDefaultAnswerBudget, tTrace.start), text,
                                answer, stats);
            tTrace.answered = true;
            tTrace.stats = stats;
            if (status == QueryStatus::TooManyLines) {
                tTrace.note = "more lines than allowed";
                res.status = 413;
                res.set_content("too many query lines\n", "text/plain");
                return;
            }
            if (status == QueryStatus::Unsettled) {
                tTrace.note = "deadline passed";
                res.status = 503;
                res.set_content("no time left to match the fingerprints\n", "text/plain");
                return;
            }
        } catch (const std::exception& e) {
            tTrace.note = e.what();
            res.status = 500;
            res.set_content("catalogue failure\n", "text/plain");
            return;
        }
        const std::string encoded = EncodeAnswerText(answer);
        if (encoded.empty()) {
            // Even an answer of no lines encodes its terminating zero: empty means no memory.
            tTrace.note = "out of memory encoding the answer";
            res.status = 500;
            res.set_content("answer failure\n", "text/plain");
            return;
        }
        res.set_content(encoded, "text/plain");
    });

    server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        RequestRecord record;
        record.remote = req.remote_addr;
        record.method = req.method;
        record.path = req.path;
        record.status = res.status;
        record.answered = tTrace.answered;
        record.stats = tTrace.stats;
        record.note = tTrace.note;
        if (record.status == 413 && record.note.empty()) record.note = "body too large";
        if (tTrace.start != Clock::time_point()) {
            record.milliseconds =
                std::chrono::duration<double, std::milli>(Clock::now() - tTrace.start).count();
        }
        log_.Write(record);
        tTrace = RequestTrace();
    });
}

HttpService::~HttpService() { Stop(); }

int HttpService::Bind(std::string* error) {
    int port = settings_.port;
    if (port == 0) {
        port = server_->bind_to_any_port(settings_.host);
    } else if (!server_->bind_to_port(settings_.host, port)) {
        port = -1;
    }
    if (port < 0 && error != nullptr) {
        *error = "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port);
    }
    return port;
}

bool HttpService::Run() {
    runActive_ = true;
    if (stopRequested_) {
        runActive_ = false;
        return true;
    }
    const bool ok = server_->listen_after_bind();
    runActive_ = false;
    return ok;
}

void HttpService::Stop() {
    stopRequested_ = true;
    // The server only takes a stop once it is accepting; a Run that has started but not yet
    // reached that point is waited for (one that has not started sees the request and returns).
    while (runActive_ && !server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    server_->stop();
}

}  // namespace lumoreco::server
