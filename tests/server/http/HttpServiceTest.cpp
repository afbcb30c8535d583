/*
 * Drives an HttpService through real loopback sockets: query lines are encoded, posted, decoded
 * from the response and compared with the expected answer text. The fixture starts a service
 * before each of its tests, and they share its port, recognition service, log buffer and runner
 * thread. That log buffer may be read only after the service has stopped and its thread is joined.
 * The last two tests need no fixture: one writes a request record straight to a log, the other
 * binds a service and stops it before running it.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "LoopbackHttpService.h"
#include "ServerTestSupport.h"
#include "http/HttpService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using namespace testkit;

class HttpServiceTest : public LoopbackHttpServiceTest {
protected:
    void SetUp() override {
        ServiceSettings settings;
        // The refusal test depends on this limit and on the 64 KiB body limit below: it sends 51
        // lines and a 65 KiB body.
        settings.maxLinesPerQuery = 50;
        HttpSettings http;
        http.host = "127.0.0.1";
        // Port 0 lets the system pick a free port, so clients must connect to port_ and not to a
        // fixed number.
        http.port = 0;
        http.threads = 4;
        http.head.maxBodyBytes = 64 * 1024;
        StartService(http, settings);
    }

    // Opens a new connection for each call. The result is empty when the transport fails, so
    // callers check it before reading the response.
    httplib::Result Post(const std::string& body) {
        httplib::Client client("127.0.0.1", port_);
        return client.Post("/reco", body, "text/plain");
    }
};

TEST_F(HttpServiceTest, AnswersAnEncodedQueryWithAnEncodedAnswer) {
    const auto res = Post(EncodeAnswerText(SignatureLine(0x100, 0x200) + SignatureLine(7, 7)));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    std::string answer;
    ASSERT_TRUE(DecodeRequestBody(res->body, answer));
    const auto lines = SplitLines(answer);
    ASSERT_EQ(lines.size(), 2u);
    // The prefix is "1", a tab, the id's digits, a tab and "A", hence 4 plus the digit count: 6
    // characters for id 12.
    EXPECT_EQ(lines[0].substr(0, 4 + std::to_string(id_).size()), "1\t" + std::to_string(id_) + "\tA");
    EXPECT_EQ(lines[1], "0");

    httplib::Client client("127.0.0.1", port_);
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok 1\n");
}

TEST_F(HttpServiceTest, RefusesBodiesItCannotAnswer) {
    std::string manyLines;
    for (int k = 0; k < 51; ++k) manyLines += SignatureLine(1, 1);
    struct Case {
        const char* name;
        std::string body;
        int status;
    } cases[] = {
        {"not the codec's text", "abc", 400},
        {"pad characters", "YQ==", 400},
        {"larger than the limit", std::string(65 * 1024, 'A'), 413},
        {"more lines than allowed", EncodeAnswerText(manyLines), 413},
    };
    for (const auto& c : cases) {
        const auto res = Post(c.body);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
    }
}

// Several clients at once, each answered correctly; one log line per request.
TEST_F(HttpServiceTest, ServesConcurrentClientsAndLogsEveryRequest) {
    constexpr int kClients = 6;
    constexpr int kRequests = 10;
    // Atomic because all client threads increment it. A failed or wrong answer is just not
    // counted, so it shows up as a total below 60.
    std::atomic<int> correct{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port_);
            for (int r = 0; r < kRequests; ++r) {
                // Alternates by client and request, so neighbouring clients ask different
                // questions at the same step and a mixed-up answer would be noticed.
                const bool known = (c + r) % 2 == 0;
                const auto res = client.Post(
                    "/", EncodeAnswerText(known ? SignatureLine(0x100, 0x200) : SignatureLine(5, 5)),
                    "text/plain");
                std::string answer;
                if (res && res->status == 200 && DecodeRequestBody(res->body, answer) &&
                    answer.substr(0, 2) == (known ? "1\t" : "0\n")) {
                    ++correct;
                }
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(correct, kClients * kRequests);

    // Stopping the service and joining its thread must come before reading the log text, since a
    // string stream is not safe to read while another thread writes to it.
    service_->Stop();
    runner_.join();
    const std::string log = logText_.str();
    size_t lines = 0;
    for (char ch : log) lines += ch == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(kClients * kRequests)) << log;
    EXPECT_NE(log.find("POST / 200 lines=1 hits=1 unknown=0 open=0"), std::string::npos) << log;
}

// What a request teaches is attributed to the address it came from: the claim answers that
// address and no other.
TEST_F(HttpServiceTest, TeachingIsAttributedToThePeersAddress) {
    auto words = WalkFingerprint(1, 900);
    // Keeps the first 256 of the 900 words as the excerpt, which is then disturbed so that it is
    // not an exact copy.
    words.resize(256);
    const auto res = Post(EncodeAnswerText(FingerprintLine(0xFACE, 0xB00C, Disturb(words, 0x01010101u, 2))));
    ASSERT_TRUE(res);
    std::string answer;
    ASSERT_TRUE(DecodeRequestBody(res->body, answer));
    ASSERT_EQ(answer.substr(0, 2), "1\t") << answer;
    QueryStats stats;
    // Asks the recognition service directly, because a loopback client could not appear to come
    // from 192.0.2.1. The query now carries the signature alone, so a hit can only come from what
    // the post taught.
    for (const auto& [address, code] : {std::pair<std::string, char>{"127.0.0.1", '1'}, {"192.0.2.1", '0'}}) {
        ASSERT_EQ(
            recognition_->Answer(MakeRequestContext(address), SignatureLine(0xFACE, 0xB00C), answer, stats),
            QueryStatus::Ok);
        EXPECT_EQ(answer[0], code) << address;
    }
}

TEST(RequestLog, ShowsEachDecisionOnALineOfItsOwn) {
    std::ostringstream out;
    RequestLog log(out);
    RequestRecord record;
    record.remote = "127.0.0.1";
    record.method = "POST";
    record.path = "/";
    record.status = 200;
    record.answered = true;
    record.stats.lines = 2;
    record.stats.decisions = {{0, true, 17, 0.84, 0.052, matching::MatchReason::Clear},
                              {1, false, 3, 0.02, 0.291, matching::MatchReason::NotDistinct}};
    log.Write(record);
    const std::string text = out.str();
    EXPECT_NE(text.find("POST / 200 lines=2 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 127.0.0.1 line 0: match 17 score=0.84 ber=0.052 (clear)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" 127.0.0.1 line 1: no match, best 3 score=0.02 ber=0.291 (not-distinct)\n"),
              std::string::npos)
        << text;
    // One line for the request plus one for each of the two decisions.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(HttpService, StopBeforeRunEndsRunAtOnce) {
    // Declared first so that it is destroyed last, after the store that has its file open.
    TempFolder dir;
    auto store = OpenCatalogue(dir.File("c.db"), OpenMode::CreateIfMissing);
    RecognitionService recognition(*store, ServiceSettings());
    std::ostringstream out;
    RequestLog log(out);
    HttpService service(recognition, HttpSettings(), log);
    ASSERT_GT(service.Bind(nullptr), 0);
    service.Stop();
    // Run is called on the test's own thread, so if the earlier Stop were forgotten this call
    // would block instead of returning true.
    EXPECT_TRUE(service.Run());
}

}  // namespace
}  // namespace lumoreco::server
