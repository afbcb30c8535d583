// The WinHTTP request manager under Wine against servers that loopback_http.py runs on the Linux
// side: what goes out, what comes back, and every way a request can fail, with the error codes
// of the libcurl manager.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HttpRequestMgr.h"
#include "RequestCalls.h"
#include "testkit/Environment.h"

namespace {

std::string Port(const char* variable) {
    const char* port = std::getenv(variable);
    return port != nullptr ? port : "0";
}

std::string Url(const std::string& path) {
    return "http://127.0.0.1:" + Port("LUMORECO_TEST_HTTP_PORT") + path;
}

using namespace request_calls;

// What the echo route last saw: method, content type and body, one per line.
std::string Seen() {
    const Started started = Start(Url("/seen"), "", HTTP_METHOD_GET);
    return started.result != 0 ? FetchAndClose(started.id) : "(unreachable)";
}

class WinHttpRequestMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Port("LUMORECO_TEST_HTTP_PORT"), "0") << "run through loopback_http.py";
        // A known state for Seen().
        const Started reset = Start(Url("/echo"), "", HTTP_METHOD_GET);
        ASSERT_NE(reset.result, 0);
        FetchAndClose(reset.id);
    }
};

TEST_F(WinHttpRequestMgrTest, PostCarriesTheBodyUnchangedAsPlainText) {
    const std::string body = "0p,q,r%09meta=QUJD+/==\r\nline two";
    const Started started = Start(Url("/echo"), body);
    ASSERT_NE(started.result, 0);
    EXPECT_EQ(started.error, HTTP_ERROR_NONE);
    EXPECT_NE(started.id, 0u);
    EXPECT_EQ(FetchAndClose(started.id), "echo:" + body);
    EXPECT_EQ(Seen(), "POST\ntext/plain\n" + body);
}

TEST_F(WinHttpRequestMgrTest, GetSendsNoBodyAndAnEmptyAnswerIsAnEmptyBuffer) {
    const Started get = Start(Url("/echo"), "ignored", HTTP_METHOD_GET);
    ASSERT_NE(get.result, 0);
    EXPECT_EQ(FetchAndClose(get.id), "echo:");
    EXPECT_EQ(Seen(), "GET\n\n");

    const Started empty = Start(Url("/empty"));
    ASSERT_NE(empty.result, 0);
    char* answer = nullptr;
    int length = -1;
    int error = -1;
    ASSERT_NE(AfxGetHttpRequestMgr()->GetRequestResult(empty.id, &answer, &length, &error), 0);
    EXPECT_NE(answer, nullptr);
    EXPECT_EQ(length, 0);
    delete[] answer;
    EXPECT_NE(AfxGetHttpRequestMgr()->CloseRequest(empty.id), 0);
}

TEST_F(WinHttpRequestMgrTest, ClosedAndUnknownRequestsAreForgotten) {
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    const Started started = Start(Url("/echo"));
    ASSERT_NE(started.result, 0);
    int done = -1;
    EXPECT_NE(mgr->GetRequestState(started.id, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_NE(mgr->CloseRequest(started.id), 0);
    for (uint32_t id : {started.id, 0u, 0xFFFFFFFFu}) {
        char* answer = reinterpret_cast<char*>(1);
        int length = -1;
        int error = -1;
        EXPECT_EQ(mgr->GetRequestResult(id, &answer, &length, &error), 0);
        EXPECT_EQ(error, HTTP_ERROR_UNKNOWN_REQUEST);
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(mgr->CloseRequest(id), 0);
    }
}

TEST_F(WinHttpRequestMgrTest, BadArgumentsAreRefusedWithoutARequest) {
    HttpRequestMgr* mgr = AfxGetHttpRequestMgr();
    uint32_t id = 99;
    int error = 0;
    EXPECT_EQ(mgr->StartRequest(Url("/echo"), 7, "x", &id, &error, 0), 0);
    EXPECT_EQ(error, HTTP_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(mgr->StartRequest(Url("/echo"), HTTP_METHOD_POST, "x", nullptr, &error, 0), 0);
    EXPECT_EQ(mgr->StartRequest(Url("/echo"), HTTP_METHOD_POST, "x", &id, nullptr, 0), 0);
    EXPECT_EQ(mgr->GetRequestResult(1, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Seen(), "GET\n\n") << "a refused call reached the server";
}

TEST_F(WinHttpRequestMgrTest, StatusOutsideSuccessIsReportedAsItsCode) {
    ExpectFaults({
        {"404", Url("/status/404"), HTTP_ERROR_STATUS_BASE + 404},
        {"500", Url("/status/500"), HTTP_ERROR_STATUS_BASE + 500},
        {"503", Url("/status/503"), HTTP_ERROR_STATUS_BASE + 503},
        {"redirect without a target", Url("/status/302"), HTTP_ERROR_STATUS_BASE + 302},
    });
}

TEST_F(WinHttpRequestMgrTest, OnlyHttpAndHttpsAddressesAreContacted) {
    const std::string port = Port("LUMORECO_TEST_HTTP_PORT");
    ExpectFaults({
        {"ftp", "ftp://127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_SCHEME},
        {"file", "file:///c:/windows/win.ini", HTTP_ERROR_BAD_SCHEME},
        {"gopher", "gopher://127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_SCHEME},
        {"empty", "", HTTP_ERROR_BAD_URL},
        {"not a url", "not a url", HTTP_ERROR_BAD_URL},
        {"no scheme", "127.0.0.1:" + port + "/echo", HTTP_ERROR_BAD_URL},
        {"no host", "http:///echo", HTTP_ERROR_BAD_URL},
        {"zero byte inside", Url("/echo") + std::string(1, '\0') + "ftp", HTTP_ERROR_BAD_URL},
        {"redirect to file", Url("/to-file"), HTTP_ERROR_BAD_SCHEME},
        {"redirect to ftp", Url("/to-ftp"), HTTP_ERROR_BAD_SCHEME},
        {"redirect to gopher", Url("/to-gopher"), HTTP_ERROR_BAD_SCHEME},
        {"endless redirects", Url("/loop"), HTTP_ERROR_TRANSFER},
    });
    EXPECT_EQ(Seen(), "GET\n\n");
}

// A server that moved still gets the query itself, not a bodiless GET (what WinHTTP's own
// redirect following would send); a 303 asks for a GET.
TEST_F(WinHttpRequestMgrTest, RedirectsRepeatThePostExceptSeeOther) {
    const std::string upper = "HTTP://127.0.0.1:" + Port("LUMORECO_TEST_HTTP_PORT") + "/echo";
    for (const std::string& url : {Url("/moved-301"), Url("/moved-302"), Url("/moved-307"), Url("/moved-308"),
                                   Url("/relative/moved"), upper}) {
        SCOPED_TRACE(url);
        const Started started = Start(url, "QUJD+/==");
        ASSERT_NE(started.result, 0);
        ASSERT_EQ(started.error, HTTP_ERROR_NONE);
        EXPECT_EQ(FetchAndClose(started.id), "echo:QUJD+/==");
        EXPECT_EQ(Seen(), "POST\ntext/plain\nQUJD+/==");
    }
    const Started seeOther = Start(Url("/moved-303"), "QUJD+/==");
    ASSERT_NE(seeOther.result, 0);
    EXPECT_EQ(FetchAndClose(seeOther.id), "echo:");
    EXPECT_EQ(Seen(), "GET\n\n");
}

TEST_F(WinHttpRequestMgrTest, AnswersAboveTheBoundAreRefused) {
    ExpectFaults({
        {"declared length one byte over", Url("/size/over"), HTTP_ERROR_TOO_LARGE},
        {"chunked, no length", Url("/size/over-chunked"), HTTP_ERROR_TOO_LARGE},
    });
    const Started atLimit = Start(Url("/size/limit"));
    ASSERT_NE(atLimit.result, 0);
    EXPECT_EQ(FetchAndClose(atLimit.id).size(), static_cast<size_t>(HTTP_MAX_ANSWER_BYTES));
}

TEST_F(WinHttpRequestMgrTest, ConnectionFaultsAreNamed) {
    ExpectFaults({
        {"refused", "http://127.0.0.1:" + Port("LUMORECO_TEST_REFUSED_PORT") + "/q", HTTP_ERROR_CONNECT},
        // A plain HTTP server does not speak TLS.
        {"https to plain http", "https://127.0.0.1:" + Port("LUMORECO_TEST_HTTP_PORT") + "/echo",
         HTTP_ERROR_TLS},
    });
}

// The total bound holds although no single step waits long: a server that answers a byte every
// 100 ms for a minute, and one that never answers at all.
TEST_F(WinHttpRequestMgrTest, TheTotalTimeoutBoundsTheWholeRequest) {
    const lumoreco::testkit::ScopedVariable shortTimeout("LUMORECO_HTTP_TIMEOUT_MS", "700");
    ExpectFaults({
        {"trickling answer", Url("/trickle"), HTTP_ERROR_TIMEOUT},
        {"stalled server", "http://127.0.0.1:" + Port("LUMORECO_TEST_STALLED_PORT") + "/q",
         HTTP_ERROR_TIMEOUT},
    });
}

// A certificate that no authority signed is refused: TLS peers are verified.
TEST_F(WinHttpRequestMgrTest, UnverifiedPeerIsRefused) {
    ExpectFaults(
        {{"self-signed", "https://127.0.0.1:" + Port("LUMORECO_TEST_HTTPS_PORT") + "/echo", HTTP_ERROR_TLS}});
    EXPECT_EQ(Seen(), "GET\n\n") << "the query reached an unverified server";
}

// Several player threads at once: every caller gets its own answer under its own identifier.
// The user's proxy settings as Internet Options keeps them (the connection settings record: a
// version, a counter, flags, then the proxy and its bypass list, each with its length), set for
// the life of the object and then put back.
class ScopedUserProxy {
public:
    ScopedUserProxy(const std::string& proxy, const std::string& bypass) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                        nullptr);
        DWORD size = 0;
        had_ = RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
        if (had_) {
            old_.resize(size);
            RegQueryValueExW(key_, kValue, nullptr, nullptr, old_.data(), &size);
        }
        std::vector<BYTE> record;
        const auto word = [&record](DWORD value) {
            for (int i = 0; i < 4; ++i) record.push_back(static_cast<BYTE>(value >> (8 * i)));
        };
        const auto text = [&](const std::string& value) {
            word(static_cast<DWORD>(value.size()));
            record.insert(record.end(), value.begin(), value.end());
        };
        constexpr DWORD kDirect = 1, kNamedProxy = 2;
        word(0x46);
        word(1);
        word(kDirect | kNamedProxy);
        text(proxy);
        text(bypass);
        text("");  // no configuration script
        record.resize(record.size() + 32, 0);
        RegSetValueExW(key_, kValue, 0, REG_BINARY, record.data(), static_cast<DWORD>(record.size()));
    }
    ~ScopedUserProxy() {
        if (had_) {
            RegSetValueExW(key_, kValue, 0, REG_BINARY, old_.data(), static_cast<DWORD>(old_.size()));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }
    ScopedUserProxy(const ScopedUserProxy&) = delete;
    ScopedUserProxy& operator=(const ScopedUserProxy&) = delete;

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    bool had_ = false;
    std::vector<BYTE> old_;
};

// A request goes through the proxy the user set, and an address in the bypass list straight to
// its server. (Loopback is bypassed, so the other tests of the prefix, which may run meanwhile,
// are not sent to the proxy.)
TEST_F(WinHttpRequestMgrTest, TheUsersProxySettingsAreFollowed) {
    const ScopedUserProxy proxy("127.0.0.1:" + Port("LUMORECO_TEST_HTTP_PORT"), "127.0.0.1;localhost");
    const Started proxied = Start("http://lumoreco.invalid/echo", "via proxy");
    ASSERT_NE(proxied.result, 0) << "error " << proxied.error;
    // The proxy gets the whole address (with or without the default port).
    const std::string answer = FetchAndClose(proxied.id);
    EXPECT_EQ(answer.rfind("proxied:http://lumoreco.invalid", 0), 0u) << answer;
    EXPECT_NE(answer.find("/echo:via proxy"), std::string::npos) << answer;
    const Started direct = Start(Url("/echo"), "direct");
    ASSERT_NE(direct.result, 0);
    EXPECT_EQ(FetchAndClose(direct.id), "echo:direct");
}

TEST_F(WinHttpRequestMgrTest, ConcurrentRequestsKeepTheirAnswersApart) {
    constexpr int kThreads = 8;
    constexpr int kRequestsEach = 10;
    std::atomic<int> wrong{0};
    std::mutex idsMutex;
    std::set<uint32_t> ids;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsEach; ++i) {
                const std::string body = "thread " + std::to_string(t) + " request " + std::to_string(i);
                const Started started = Start(Url("/echo"), body);
                if (started.result == 0 || started.error != HTTP_ERROR_NONE) {
                    ++wrong;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> lock(idsMutex);
                    if (!ids.insert(started.id).second) ++wrong;
                }
                if (FetchAndClose(started.id) != "echo:" + body) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kRequestsEach));
}

}  // namespace
