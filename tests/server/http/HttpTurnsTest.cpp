// Requests answered in turns of a few lines: a client's one-line request is answered while
// other clients' long requests hold every answering thread, rather than after one of them ends.
// The answerer here lets the test decide when each turn of a long request ends, so what is
// checked is the order of events, never how long anything took.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RawHttp.h"
#include "http/HttpService.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using namespace testkit;
using namespace std::chrono_literals;

// A body "long" is 1000 lines, and each of its turns waits for a permit from the test; any
// other body is one line, answered at once. Notes how many long requests had ended when the
// short one was answered.
class GatedAnswerer final : public QueryAnswerer {
public:
    QueryStatus Answer(const RequestContext& context, std::string_view body, std::string& answer,
                       QueryStats& stats) override {
        QueryInProgress query;
        query.context = context;
        Begin(query, body);
        while (!query.status) Continue(query, query.texts.size());
        answer = query.answer;
        stats = query.stats;
        return *query.status;
    }
    size_t IndexedSongs() const override { return 0; }

    void Begin(QueryInProgress& query, std::string_view body) override {
        query.texts.assign(body == "long" ? 1000 : 1, body);
    }

    void Continue(QueryInProgress& query, size_t lines) override {
        const bool isLong = query.texts.size() > 1;
        std::unique_lock<std::mutex> lock(mutex_);
        if (isLong) {
            ++blocked_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_ || permits_ > 0; });
            if (!open_) --permits_;
            --blocked_;
        }
        const size_t end = std::min(query.texts.size(), query.next + lines);
        for (; query.next < end; ++query.next) query.answer += "0\n";
        if (query.next == query.texts.size()) query.status = QueryStatus::Ok;
        if (isLong) {
            ++turns_;
            if (query.status) ++longEnded_;
        } else {
            shortAnswered_ = true;
            longEndedBeforeShort_ = longEnded_;
        }
        changed_.notify_all();
    }

    // Waits (at most a safety minute) until the condition holds; false if it never did.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return condition(*this); });
    }
    template <typename Condition>
    auto Holds(Condition condition) {
        std::lock_guard<std::mutex> lock(mutex_);
        return condition(*this);
    }
    void Permit() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++permits_;
        changed_.notify_all();
    }
    void OpenGate() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    // Read under WaitFor or Holds.
    size_t blocked_ = 0;  // long turns waiting for a permit
    size_t turns_ = 0;    // long turns ended
    size_t longEnded_ = 0;
    bool shortAnswered_ = false;
    size_t longEndedBeforeShort_ = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t permits_ = 0;
    bool open_ = false;
};

std::string Post(const std::string& text) {
    const std::string body = EncodeAnswerText(text);
    return "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The value of an unlabelled metric in a GET /metrics answer; -1 when it is not there.
double MetricValue(int port, const std::string& name) {
    RawConnection c(port, "127.0.0.1");
    if (!c.Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) return -1;
    const std::string text = c.Read(5000ms).bytes;
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
}

TEST(HttpTurns, AShortRequestIsAnsweredWhileLongOnesHoldEveryWorker) {
    GatedAnswerer answerer;
    std::ostringstream logText;
    RequestLog log(logText);
    HttpSettings http;
    http.host = "127.0.0.1";
    http.threads = 2;
    http.ioThreads = 1;
    http.answerBudget = 600s;  // the gate decides, never the deadline
    auto service = std::make_unique<HttpService>(answerer, http, log);
    std::string error;
    const int port = service->Bind(&error);
    ASSERT_GT(port, 0) << error;
    std::thread runner([&] { service->Run(); });
    // However the test ends, the long requests are let through and the service stopped.
    struct Ending {
        GatedAnswerer& answerer;
        HttpService& service;
        std::thread& runner;
        ~Ending() {
            answerer.OpenGate();
            service.Stop();
            if (runner.joinable()) runner.join();
        }
    } ending{answerer, *service, runner};

    // Four long requests from four networks: two hold the workers, two wait.
    std::vector<std::unique_ptr<RawConnection>> longOnes;
    for (int k = 0; k < 4; ++k) {
        const std::string source = "127.0." + std::to_string(10 + k) + ".1";
        longOnes.push_back(std::make_unique<RawConnection>(port, source.c_str()));
        ASSERT_TRUE(longOnes.back()->Send(Post("long")));
    }
    EXPECT_TRUE(answerer.WaitFor([](const GatedAnswerer& a) { return a.blocked_ == 2; }));
    RawConnection shortOne(port, "127.0.20.1");
    ASSERT_TRUE(shortOne.Send(Post("short")));
    // Every request is in: two being answered, three waiting.
    for (int k = 0; k < 600 && MetricValue(port, "lumoreco_http_waiting_requests") != 3; ++k)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(MetricValue(port, "lumoreco_http_waiting_requests"), 3);

    // One turn at a time: each time, the worker it frees takes the next job, and once both
    // workers wait for a permit again, whatever it took has been answered. Until the short
    // request has been (or every long one could have ended many times over).
    for (size_t turn = 1; turn <= 200; ++turn) {
        answerer.Permit();
        ASSERT_TRUE(answerer.WaitFor([turn](const GatedAnswerer& a) {
            return a.turns_ >= turn && (a.blocked_ == 2 || a.shortAnswered_);
        }));
        if (answerer.Holds([](const GatedAnswerer& a) { return a.shortAnswered_; })) break;
    }
    const auto codes = StatusCodes(shortOne.Read(10000ms, 1).bytes);
    ASSERT_TRUE(answerer.Holds([](const GatedAnswerer& a) { return a.shortAnswered_; }));
    EXPECT_EQ(answerer.Holds([](const GatedAnswerer& a) { return a.longEndedBeforeShort_; }), 0u)
        << "the short request waited for a long one to end";
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes[0], 200);
}

}  // namespace
}  // namespace lumoreco::server
