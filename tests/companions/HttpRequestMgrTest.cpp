// The request manager over libcurl against servers on 127.0.0.1 that the tests start: what goes
// out, what comes back, and every way a request can fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequestMgr.h"
#include "RequestCalls.h"
#include "testkit/ChildProcess.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackServers.h"
#include "testkit/TempFolder.h"

namespace {

using lumoreco::testkit::LoopbackServer;

using namespace request_calls;

// What the echo route last saw.
struct Seen {
    // The echo handler writes these fields on a server thread while the test reads them on its
    // own, so both sides take this mutex.
    std::mutex mutex;
    // Stays empty until the echo route runs, so tests take an empty method as proof that no
    // request got that far.
    std::string method;
    std::string contentType;
    std::string body;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own server and a
// blank record of what the echo route saw.
class HttpRequestMgrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The loopback servers must be reached directly, whatever proxy the machine has.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            // The environment belongs to the whole process and nothing puts these back, so the
            // removal also holds for whatever runs later in it.
            unsetenv(name);
        }
    }

    HttpRequestMgrTest() : server_([this](httplib::Server& s) { Routes(s); }) {}

    void Routes(httplib::Server& s) {
        // One handler serves both POST and GET. A POST that was turned into a GET on the way would
        // still be answered with success, so tests must compare the method or the body to notice.
        auto echo = [this](const httplib::Request& request, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(seen_.mutex);
                seen_.method = request.method;
                seen_.contentType = request.get_header_value("Content-Type");
                seen_.body = request.body;
            }
            // The prefix tells an echoed empty body, which comes back as "echo:", from an answer
            // with no content at all.
            response.set_content("echo:" + request.body, "text/plain");
        };
        s.Post("/echo", echo);
        s.Get("/echo", echo);
        auto status = [](const httplib::Request& request, httplib::Response& response) {
            // The first capture group holds the digits of the path, so /status/404 answers 404. No
            // Location header is set, not even for /status/302.
            response.status = std::stoi(request.matches[1]);
            response.set_content("a status page", "text/plain");
        };
        s.Post(R"(/status/(\d+))", status);
        s.Post("/empty", [](const httplib::Request&, httplib::Response& response) { response.status = 204; });
        auto redirect = [](int code, const std::string& location) {
            // The code and location are captured by value because the returned handler outlives
            // this call and its parameters.
            return [code, location](const httplib::Request&, httplib::Response& response) {
                response.set_redirect(location, code);
            };
        };
        // By default libcurl repeats a POST as a GET after a 301 or 302, while a 307 keeps the
        // method. All three are routed so that both behaviours are covered.
        s.Post("/moved-301", redirect(301, "/echo"));
        s.Post("/moved-302", redirect(302, "/echo"));
        s.Post("/moved-307", redirect(307, "/echo"));
        s.Post("/to-file", redirect(302, "file:///etc/passwd"));
        s.Post("/to-ftp", redirect(301, "ftp://127.0.0.1:21/answer"));
        s.Post("/to-gopher", redirect(307, "gopher://127.0.0.1/answer"));
        // Redirects to itself, so only a limit on the number of redirects can end the request.
        s.Post("/loop", redirect(302, "/loop"));

        // Exactly at the bound, which must still be accepted; the next route is one byte longer
        // and must not be.
        s.Post("/size/limit", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(HTTP_MAX_ANSWER_BYTES, 'a'), "text/plain");
        });
        s.Post("/size/over", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(HTTP_MAX_ANSWER_BYTES + 1, 'a'), "text/plain");
        });
        // No declared length: the manager can only count the bytes as they come.
        s.Post("/size/over-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                const size_t piece = 1 << 20;
                // The offset is the number of bytes already sent. Ending only once it is more than
                // one piece past the bound ensures that the whole answer is too large by over 1
                // MiB.
                if (offset > static_cast<size_t>(HTTP_MAX_ANSWER_BYTES) + piece) {
                    sink.done();
                    return true;
                }
                const std::string bytes(piece, 'b');
                // The write fails once the client has hung up, and returning that result stops the
                // provider early.
                return sink.write(bytes.data(), bytes.size());
            });
        });
    }

    // Declared before the server so that it is built first and destroyed last: the handlers reach
    // it through the fixture for as long as the server lives.
    Seen seen_;
    LoopbackServer server_;
};

TEST_F(HttpRequestMgrTest, PostCarriesTheBodyUnchangedAsPlainText) {
    // Base64 with "+" and "/", characters form encoding would alter, a zero byte and enough bulk
    // to go out in many pieces.
    std::string body = "YWJj+/+/AD09 a=b&c=%2B\n";
    // Built with an explicit count because appending the literal "\0" would add nothing.
    body += std::string(1, '\0');
    // Each round adds six characters and the digits of i: 120,000 + 88,890 = 208,890 bytes in all.
    for (int i = 0; i < 20000; ++i) body += "QUJD+/" + std::to_string(i);

    const Started started = Start(server_.Url("/echo"), body);
    ASSERT_NE(started.result, 0);
    ASSERT_EQ(started.error, HTTP_ERROR_NONE);
    EXPECT_NE(started.id, 0u);

    // The answer can be fetched more than once until the request is closed.
    char* answer = nullptr;
    int length = 0;
    int error = -1;
    ASSERT_NE(AfxGetHttpRequestMgr()->GetRequestResult(started.id, &answer, &length, &error), 0);
    // The length must be passed along, since the body holds a zero byte and a plain C string would
    // end there.
    EXPECT_EQ(std::string(answer, static_cast<size_t>(length)), "echo:" + body);
    // The caller owns the fetched buffer and releases it with the array form of delete.
    delete[] answer;
    EXPECT_EQ(FetchAndClose(started.id), "echo:" + body);

    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.method, "POST");
    EXPECT_EQ(seen_.contentType, "text/plain");
    EXPECT_EQ(seen_.body, body);
}

TEST_F(HttpRequestMgrTest, GetSendsNoBody) {
    const Started started = Start(server_.Url("/echo"), "ignored", HTTP_METHOD_GET);
    ASSERT_NE(started.result, 0);
    // The body "ignored" was handed to Start, so nothing after the prefix shows that it was not
    // sent.
    EXPECT_EQ(FetchAndClose(started.id), "echo:");
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.method, "GET");
}

TEST_F(HttpRequestMgrTest, EmptySuccessAnswerIsAnEmptyBuffer) {
    const Started started = Start(server_.Url("/empty"));
    ASSERT_NE(started.result, 0);
    ASSERT_EQ(started.error, HTTP_ERROR_NONE);
    EXPECT_EQ(FetchAndClose(started.id), "");
}

TEST_F(HttpRequestMgrTest, ClosedAndUnknownRequestsAreForgotten) {
    const Started started = Start(server_.Url("/echo"));
    ASSERT_NE(started.result, 0);
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    int done = 0;
    EXPECT_NE(mgr->GetRequestState(started.id, &done), 0);
    // Nothing waits between Start and this check, so the request must already be finished when
    // Start returns.
    EXPECT_EQ(done, 1);
    ASSERT_NE(mgr->CloseRequest(started.id), 0);

    // A closed identifier, the zero that a refused start reports, and the largest value must all
    // be treated alike.
    for (uint32_t id : {started.id, 0u, 0xFFFFFFFFu}) {
        // A non-null start value that is never dereferenced; it shows that a failed fetch resets
        // the pointer, as the 7 does for the length.
        char* answer = reinterpret_cast<char*>(&done);
        int length = 7;
        int error = 0;
        EXPECT_EQ(mgr->GetRequestResult(id, &answer, &length, &error), 0);
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(error, HTTP_ERROR_UNKNOWN_REQUEST);
        EXPECT_EQ(mgr->CloseRequest(id), 0);
        EXPECT_EQ(mgr->CancelRequest(id), 0);
        EXPECT_EQ(mgr->GetRequestState(id, &done), 0);
    }
}

TEST_F(HttpRequestMgrTest, BadArgumentsAreRefusedWithoutARequest) {
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    // Preset to a non-zero value so that the check below proves a refused call clears it.
    uint32_t id = 99;
    int error = 0;
    EXPECT_EQ(mgr->StartRequest(server_.Url("/echo"), 7, "x", &id, &error, 0), 0);
    EXPECT_EQ(error, HTTP_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(id, 0u);
    // With no place for the identifier or the error, the return value is all that these calls can
    // be judged by.
    EXPECT_EQ(mgr->StartRequest(server_.Url("/echo"), HTTP_METHOD_POST, "x", nullptr, &error, 0), 0);
    EXPECT_EQ(mgr->StartRequest(server_.Url("/echo"), HTTP_METHOD_POST, "x", &id, nullptr, 0), 0);
    EXPECT_EQ(mgr->GetRequestResult(1, nullptr, nullptr, nullptr), 0);
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.method, "") << "a refused call reached the server";
}

// The HTTP status is added to a base, so a caller gets it back by subtracting. A 302 without a
// target leaves nothing to follow and is reported like the other statuses.
TEST_F(HttpRequestMgrTest, StatusOutsideSuccessIsReportedAsItsCode) {
    ExpectFaults({
        {"404", server_.Url("/status/404"), HTTP_ERROR_STATUS_BASE + 404},
        {"500", server_.Url("/status/500"), HTTP_ERROR_STATUS_BASE + 500},
        {"503", server_.Url("/status/503"), HTTP_ERROR_STATUS_BASE + 503},
        {"redirect without a target", server_.Url("/status/302"), HTTP_ERROR_STATUS_BASE + 302},
    });
}

TEST_F(HttpRequestMgrTest, OnlyHttpAndHttpsAddressesAreContacted) {
    // The ftp and gopher cases aim at the live test server, so a refusal cannot be mistaken for a
    // port where nobody listens.
    const std::string port = std::to_string(server_.port());
    ExpectFaults({
        {"ftp", "ftp://127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_SCHEME},
        {"file", "file:///etc/passwd", HTTP_ERROR_BAD_SCHEME},
        {"gopher", "gopher://127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_SCHEME},
        {"empty", "", HTTP_ERROR_BAD_URL},
        {"no scheme", "127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_URL},
        {"zero byte inside", server_.Url("/echo") + std::string(1, '\0') + "ftp", HTTP_ERROR_BAD_URL},
        {"redirect to file", server_.Url("/to-file"), HTTP_ERROR_BAD_SCHEME},
        {"redirect to ftp", server_.Url("/to-ftp"), HTTP_ERROR_BAD_SCHEME},
        {"redirect to gopher", server_.Url("/to-gopher"), HTTP_ERROR_BAD_SCHEME},
        {"endless redirects", server_.Url("/loop"), HTTP_ERROR_TRANSFER},
    });
    // Cut at its zero byte, that address would be a valid echo URL, and the POST would have left
    // its method here.
    std::lock_guard<std::mutex> lock(seen_.mutex);
    EXPECT_EQ(seen_.method, "");
}

// A server that moved still gets the query itself, not a bodiless GET.
TEST_F(HttpRequestMgrTest, RedirectsWithinHttpRepeatThePost) {
    for (const char* route : {"/moved-301", "/moved-302", "/moved-307", "/ECHO"}) {
        SCOPED_TRACE(route);
        // "/ECHO" is no route but a marker for the case with an upper-case scheme, since schemes
        // are compared without regard to case.
        const std::string url = std::string(route) == "/ECHO"
                                    ? "HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/echo"
                                    : server_.Url(route);
        const Started started = Start(url, "QUJD+/==");
        ASSERT_NE(started.result, 0);
        ASSERT_EQ(started.error, HTTP_ERROR_NONE);
        EXPECT_EQ(FetchAndClose(started.id), "echo:QUJD+/==");
        // Released at the end of each round; if it were still held during the next Start, the echo
        // handler would block on it and the request would stall.
        std::lock_guard<std::mutex> lock(seen_.mutex);
        EXPECT_EQ(seen_.method, "POST");
    }
}

TEST_F(HttpRequestMgrTest, AnswersAboveTheBoundAreRefused) {
    ExpectFaults({
        {"declared length one byte over", server_.Url("/size/over"), HTTP_ERROR_TOO_LARGE},
        {"chunked, no length", server_.Url("/size/over-chunked"), HTTP_ERROR_TOO_LARGE},
    });
    // The bound is inclusive: an answer of exactly that size arrives whole.
    const Started atLimit = Start(server_.Url("/size/limit"));
    ASSERT_NE(atLimit.result, 0);
    EXPECT_EQ(FetchAndClose(atLimit.id).size(), static_cast<size_t>(HTTP_MAX_ANSWER_BYTES));
}

TEST_F(HttpRequestMgrTest, ConnectionFaultsAreNamed) {
    lumoreco::testkit::RefusingPort refusing;
    // The https case reaches a listening port and fails only in the handshake, so it must give the
    // TLS error and not the connect error.
    ExpectFaults({
        {"refused", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/q", HTTP_ERROR_CONNECT},
        // A plain HTTP server does not speak TLS.
        {"https to plain http", "https://127.0.0.1:" + std::to_string(server_.port()) + "/echo",
         HTTP_ERROR_TLS},
    });
}

TEST_F(HttpRequestMgrTest, StalledServerEndsInTimeout) {
    lumoreco::testkit::StalledListener stalled;
    // A short total time-out, so that the stalled server costs a fraction of a second. Only this
    // case runs with it: on a loaded machine any other request might outlast it.
    const lumoreco::testkit::ScopedVariable shortTimeout("LUMORECO_HTTP_TIMEOUT_MS", "300");
    ExpectFaults(
        {{"stalled", "http://127.0.0.1:" + std::to_string(stalled.port()) + "/q", HTTP_ERROR_TIMEOUT}});
}

// Several player threads at once: every caller gets its own answer under its own identifier.
TEST_F(HttpRequestMgrTest, ConcurrentRequestsKeepTheirAnswersApart) {
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 20;
    // Worker threads only count what went wrong; the total is checked once after they have joined.
    std::atomic<int> wrong{0};
    std::mutex idsMutex;
    std::set<uint32_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop goes on changing it. The rest is shared by
        // reference, which holds because all threads are joined before those locals end.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsEach; ++i) {
                const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                const Started started = Start(server_.Url("/echo"), body);
                if (started.result == 0 || started.error != HTTP_ERROR_NONE) {
                    ++wrong;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(idsMutex);
                    // Identifiers stay in the set after their requests are closed, so handing out
                    // an old one again counts as wrong too.
                    if (!ids.insert(started.id).second) ++wrong;
                }
                if (FetchAndClose(started.id) != "echo:" + body) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // 8 threads with 20 requests each must leave 160 different identifiers.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRequestsEach));
}

// A certificate that no authority signed is refused: TLS peers are verified.
TEST(HttpRequestMgrTlsTest, UnverifiedPeerIsRefused) {
    lumoreco::testkit::TempFolder dir;
    const std::string cert = dir.File("cert.pem");
    const std::string key = dir.File("key.pem");
    ASSERT_EQ(lumoreco::testkit::RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                                             cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                             "subjectAltName=IP:127.0.0.1"}),
              0);
    auto tlsServer = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    // Checked before the server is moved away, so that a certificate or key that failed to load is
    // not taken for a refused peer.
    ASSERT_TRUE(tlsServer->is_valid());
    // Set on a server thread and read by the test; declared before the server because its handler
    // refers to it.
    std::atomic<bool> reached{false};
    LoopbackServer server(
        [&reached](httplib::Server& s) {
            s.Post("/echo", [&reached](const httplib::Request&, httplib::Response& response) {
                reached = true;
                response.set_content("secret", "text/plain");
            });
        },
        std::move(tlsServer), "https");

    const Started started = Start(server.Url("/echo"));
    EXPECT_EQ(started.result, 0);
    EXPECT_EQ(started.error, HTTP_ERROR_TLS);
    EXPECT_EQ(started.id, 0u);
    // The refusal has to come during the handshake, before any of the query is sent.
    EXPECT_FALSE(reached.load());
}

}  // namespace
