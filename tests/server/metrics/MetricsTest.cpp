// GET /metrics read by Prometheus's own text parser (python3-prometheus-client), and its counts
// against the traffic that made them; HEAD /health, and health probes kept out of the log.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "LoopbackHttpService.h"
#include "ServerTestSupport.h"
#include "metrics/MetricsRegistry.h"
#include "testkit/ChildProcess.h"
#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using namespace testkit;

// Samples by "name{labels}" as the parser read them; empty with a failure when it refused.
std::map<std::string, double> ParseWithPrometheus(const std::string& text, const TempFolder& dir) {
    const std::string input = dir.File("metrics.txt");
    // The temporary stream closes at the end of this statement, so the text is flushed to disk
    // before the child opens the file.
    std::ofstream(input) << text;
    // A shell is needed for the input redirection; the single quotes keep paths with spaces in one
    // piece.
    const ChildResult parsed = RunChild({"sh", "-c",
                                         std::string("'") + LUMORECO_SYSTEM_PYTHON + "' '" +
                                             LUMORECO_PROMETHEUS_SAMPLES + "' < '" + input + "'"});
    std::map<std::string, double> samples;
    if (parsed.exitCode != 0) {
        // Does not stop the test: the caller goes on with an empty map, where at() throws and []
        // gives 0.
        ADD_FAILURE() << "the Prometheus parser refused the text: " << parsed.err << "\n" << text;
        return samples;
    }
    std::istringstream lines(parsed.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Label values may hold spaces, as the t_total sample below does, so the value is what
        // follows the last space and not the first.
        const size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

TEST(MetricsRegistry, RendersWhatTheParserReadsBack) {
    MetricsRegistry registry;
    // Help text and label value hold the characters the text format has to escape. The parser
    // undoes the escapes; the key expected below shows backslash and newline escaped again, which
    // keeps the sample on one line for getline, and the quote bare.
    registry.Counter("t_total", "with \\ and\nline", {{"v", "quote \" back \\ line \n end"}}).Add(3);
    auto& histogram = registry.Histogram("t_seconds", "h", {0.1, 1});
    // 0.1 lies exactly on a bound and 7.0 above the last one, so both edges are covered. Buckets
    // are cumulative: 0.05 and 0.1 give 2, 0.5 makes it 3, and 7.0 shows only in +Inf, as 4.
    for (const double v : {0.05, 0.1, 0.5, 7.0}) histogram.Observe(v);
    // Only the address matters: it ties the gauge to RemoveGauges below, and the value is never
    // read.
    int owner = 0;
    registry.Gauge(
        "t_gauge", "g", [] { return 2.5; }, &owner);
    TempFolder dir;
    auto samples = ParseWithPrometheus(registry.Render(), dir);
    EXPECT_EQ(samples["t_total{v=\"quote \" back \\\\ line \\n end\"}"], 3);
    // Buckets count what is at or below their bound.
    EXPECT_EQ(samples["t_seconds_bucket{le=\"0.1\"}"], 2);
    EXPECT_EQ(samples["t_seconds_bucket{le=\"1\"}"], 3);
    EXPECT_EQ(samples["t_seconds_bucket{le=\"+Inf\"}"], 4);
    EXPECT_EQ(samples["t_seconds_count{}"], 4);
    // The sum is built from doubles that have no exact binary form, so it is compared within a few
    // units in the last place.
    EXPECT_DOUBLE_EQ(samples["t_seconds_sum{}"], 7.65);
    EXPECT_EQ(samples["t_gauge{}"], 2.5);

    registry.RemoveGauges(&owner);
    samples = ParseWithPrometheus(registry.Render(), dir);
    // count() looks without inserting; [] would create the key with 0 and could not tell a removed
    // gauge from one at zero.
    EXPECT_EQ(samples.count("t_gauge{}"), 0u);
}

// Runs the service on loopback with one registry shared by the HTTP layer and the recognition
// side, so a single scrape shows the counts of both. A test calls Start before Scrape or Post,
// since both connect to port_.
class MetricsOverHttpTest : public LoopbackHttpServiceTest {
protected:
    void Start(bool logHealth) {
        ServiceSettings service;
        // Low enough for a short request to cross: three lines pass and four are answered 413.
        service.maxLinesPerQuery = 3;
        service.metrics = &metrics_;
        HttpSettings http;
        http.threads = 2;
        http.metrics = &metrics_;
        http.logHealth = logHealth;
        StartService(http, service);
    }

    std::map<std::string, double> Scrape() {
        httplib::Client client("127.0.0.1", port_);
        const auto res = client.Get("/metrics");
        EXPECT_TRUE(res && res->status == 200);
        return res ? ParseWithPrometheus(res->body, dir_) : std::map<std::string, double>{};
    }

    int Post(const std::string& text) {
        httplib::Client client("127.0.0.1", port_);
        const auto res = client.Post("/", EncodeAnswerText(text), "text/plain");
        // -1 stands for no response at all, which no expected status can equal.
        return res ? res->status : -1;
    }

    // The services count into metrics_, which goes before the base's members.
    void TearDown() override {
        // The server stops before the objects behind it are released. Both health tests have
        // already called StopService to read the log, so it must bear a second call.
        StopService();
        service_.reset();
        recognition_.reset();
    }

    MetricsRegistry metrics_;
};

TEST_F(MetricsOverHttpTest, CountersMoveWithTraffic) {
    Start(false);
    const auto before = Scrape();
    EXPECT_EQ(before.at("lumoreco_index_songs{}"), 1);
    // A Unix time in seconds: zero, or a count since the process started, would fail this bound.
    EXPECT_GT(before.at("lumoreco_index_installed_timestamp_seconds{}"), 1.7e9);
    EXPECT_GE(before.at("lumoreco_index_age_seconds{}"), 0);
    EXPECT_LT(before.at("lumoreco_index_age_seconds{}"), 60);

    const std::vector<uint32_t> song = WalkFingerprint(1, 900);
    // A signature hit, an open line, a fingerprint match that teaches its signature, a miss.
    EXPECT_EQ(Post(SignatureLine(0x100, 0x200) + SignatureLine(7, 7) +
                   FingerprintLine(0xAB, 0xCD, std::vector<uint32_t>(song.begin() + 40, song.begin() + 296))),
              200);
    EXPECT_EQ(Post(FingerprintLine(0x55, 0x66, WalkFingerprint(99, 256))), 200);
    // Over the line limit.
    EXPECT_EQ(Post(SignatureLine(1, 1) + SignatureLine(1, 2) + SignatureLine(1, 3) + SignatureLine(1, 4)),
              413);

    recognition_->FlushLearning();  // claims are counted as their group commits
    // Not const, unlike before, so [] works: a missing sample reads as 0 and fails its check,
    // because every value expected below is nonzero.
    auto after = Scrape();
    // The two accepted requests carry 3 + 1 lines, one for each outcome. The four lines of the
    // refused request must show up in none of these counts.
    EXPECT_EQ(after["lumoreco_query_lines_total{outcome=\"signature_hit\"}"], 1);
    EXPECT_EQ(after["lumoreco_query_lines_total{outcome=\"fingerprint_match\"}"], 1);
    EXPECT_EQ(after["lumoreco_query_lines_total{outcome=\"open\"}"], 1);
    EXPECT_EQ(after["lumoreco_query_lines_total{outcome=\"not_found\"}"], 1);
    EXPECT_EQ(after["lumoreco_learned_claims_total{outcome=\"claimed\"}"], 1);
    EXPECT_EQ(after["lumoreco_http_limits_hit_total{limit=\"max_lines\"}"], 1);
    EXPECT_EQ(after["lumoreco_http_requests_total{kind=\"query\",status=\"200\"}"], 2);
    EXPECT_EQ(after["lumoreco_http_requests_total{kind=\"query\",status=\"413\"}"], 1);
    // No status label here, so the 413 is timed too: 2 + 1 = 3.
    EXPECT_EQ(after["lumoreco_http_request_duration_seconds_count{kind=\"query\"}"], 3);
    // Summed over all label pairs, because the reason given for the miss is not fixed here. The
    // match and the miss make 2; the signature lines add no decision.
    double decided = 0;
    for (const auto& [name, value] : after) {
        // rfind from position 0 tests for a prefix, and the brace in it keeps out longer metric
        // names.
        if (name.rfind("lumoreco_fingerprint_decisions_total{", 0) == 0) decided += value;
    }
    EXPECT_EQ(decided, 2);
    EXPECT_EQ(after["lumoreco_fingerprint_decisions_total{matched=\"true\",reason=\"clear\"}"], 1);
    // The first scrape counts itself once it has been answered.
    EXPECT_EQ(after["lumoreco_http_requests_total{kind=\"metrics\",status=\"200\"}"], 1);
}

TEST_F(MetricsOverHttpTest, HealthAnswersHeadAndStaysOutOfTheLog) {
    Start(false);
    httplib::Client client("127.0.0.1", port_);
    const auto head = client.Head("/health");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    const auto get = client.Get("/health");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->body, "ok 1\n");
    // The control: an ordinary request must reach the log, or a log that stayed empty would pass
    // the check for /health.
    EXPECT_EQ(Post(SignatureLine(7, 7)), 200);
    StopService();
    const std::string log = logText_.str();
    EXPECT_EQ(log.find("/health"), std::string::npos) << log;
    EXPECT_NE(log.find("POST / 200"), std::string::npos) << log;
}

TEST_F(MetricsOverHttpTest, HealthIsLoggedWhenAsked) {
    Start(true);
    httplib::Client client("127.0.0.1", port_);
    // Asserts only that some response came; the status is checked through the log line.
    ASSERT_TRUE(client.Get("/health"));
    StopService();
    EXPECT_NE(logText_.str().find("GET /health 200"), std::string::npos) << logText_.str();
}

}  // namespace
}  // namespace lumoreco::server
