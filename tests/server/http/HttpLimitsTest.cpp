// The HTTP layer's limits, each against a server on the loopback with small limits, driven by
// a raw client: framing, body and head sizes, pipelining, the request and idle time-outs, the
// connection limits and the client address behind a trusted proxy.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "LoopbackHttpService.h"
#include "RawHttp.h"
#include "ServerTestSupport.h"
#include "http/HttpService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using namespace testkit;
using namespace std::chrono_literals;

// A flood that the server does not end before this much has been sent was read whole.
constexpr size_t kFlood = size_t{64} << 20;

HttpSettings SmallLimits() {
    HttpSettings http;
    http.host = "127.0.0.1";
    http.port = 0;
    http.threads = 2;
    http.ioThreads = 1;  // one event thread: the connection limit is then exact
    http.head.maxBodyBytes = 1000;
    http.head.maxHeaderCount = 16;
    http.head.maxHeaderBytes = 2048;
    http.connection.maxPerAddress = 3;
    http.connection.requestTimeout = 1000ms;
    http.maxConnections = 6;
    http.idleTimeout = 2s;
    return http;
}

class HttpLimitsTest : public LoopbackHttpServiceTest {
protected:
    void Start(HttpSettings http = SmallLimits()) { StartService(http); }

    // A query that the server answers 200, as a whole request.
    static std::string Query(const std::string& extraHeaders = "") {
        const std::string body = EncodeAnswerText(SignatureLine(0x100, 0x200));
        return "POST /reco HTTP/1.1\r\nHost: x\r\n" + extraHeaders +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    // Whether a fresh client is still answered.
    bool StillServes(const char* source = "127.0.0.1") {
        RawConnection c(port_, source);
        if (!c.Send(Query())) return false;
        const auto codes = StatusCodes(c.Read(3000ms, 1).bytes);
        return !codes.empty() && codes[0] == 200;
    }

    std::string Log() {
        StopService();
        return logText_.str();
    }
};

// Framing that two parties could read differently is refused, and the connection closed, so
// nothing behind it is taken for a request; the same request framed plainly is answered.
TEST_F(HttpLimitsTest, RefusesAmbiguousFramingAndClosesTheConnection) {
    Start();
    const std::string body = EncodeAnswerText(SignatureLine(0x100, 0x200));
    const std::string length = std::to_string(body.size());
    const std::string smuggled = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string head;
        int status;
    } cases[] = {
        {"two Content-Length", "Content-Length: " + length + "\r\nContent-Length: " + length + "\r\n", 400},
        {"two different Content-Length", "Content-Length: " + length + "\r\nContent-Length: 0\r\n", 400},
        {"list in Content-Length", "Content-Length: " + length + ", " + length + "\r\n", 400},
        {"non-numeric Content-Length", "Content-Length: abc\r\n", 400},
        {"negative Content-Length", "Content-Length: -1\r\n", 400},
        {"Content-Length and chunked", "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n",
         400},
        {"unknown transfer coding", "Transfer-Encoding: gzip\r\n", 400},
        {"body over the limit", "Content-Length: 1001\r\n", 413},
    };
    for (const auto& c : cases) {
        RawConnection conn(port_);
        ASSERT_TRUE(conn.Send("POST / HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n" + body + smuggled))
            << c.name;
        const auto r = conn.Read(3000ms);
        const auto codes = StatusCodes(r.bytes);
        ASSERT_FALSE(codes.empty()) << c.name;
        EXPECT_EQ(codes[0], c.status) << c.name << ": " << r.bytes;
        EXPECT_TRUE(r.closed) << c.name;
        EXPECT_EQ(r.bytes.find("ok 1"), std::string::npos) << c.name << ": the smuggled request was answered";
    }
    EXPECT_TRUE(StillServes());
}

// Framing the server cannot take is answered at once, not left to a time-out: a space before
// the colon of a field name (which would otherwise leave the body to be read as a request), a
// request line that is not one. The small limits' time-outs are a second and more, so an answer within that
// time is the server's own.
TEST_F(HttpLimitsTest, AnswersUnreadableFramingAtOnce) {
    Start();
    const std::string body = EncodeAnswerText(SignatureLine(0x100, 0x200));
    const std::string smuggled = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"space before the colon",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length : " + std::to_string(body.size()) + "\r\n\r\n" + body +
             smuggled,
         400},
        {"tab before the colon",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length\t: " + std::to_string(body.size()) + "\r\n\r\n" +
             body + smuggled,
         400},
        {"request line of one word", "HELLO\r\n\r\n", 400},
        {"request line without a version", "POST /\r\nHost: x\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        RawConnection conn(port_);
        ASSERT_TRUE(conn.Send(c.bytes)) << c.name;
        const auto r = conn.Read(800ms);
        const auto codes = StatusCodes(r.bytes);
        if (codes.empty()) {
            ADD_FAILURE() << c.name << ": no answer within 800 ms";
            continue;
        }
        EXPECT_EQ(codes[0], c.status) << c.name << ": " << r.bytes;
        EXPECT_EQ(r.bytes.find("ok 1"), std::string::npos) << c.name << ": the smuggled request was answered";
    }
    EXPECT_TRUE(StillServes());
}

// A chunked body is refused at its head with 411, before any of it is read, whatever its chunks
// announce: one within the limit, a chunk announced far above it with a few bytes sent (which
// was held to the idle time-out), an endless stream of chunks. Nothing behind it is taken for a
// request. The small limits' time-outs are a second and more, so an answer within that time is
// the server's own.
TEST_F(HttpLimitsTest, RefusesChunkedBodiesAtOnce) {
    Start();
    const std::string body = EncodeAnswerText(SignatureLine(0x100, 0x200));
    std::ostringstream small;
    small << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    const std::string smuggled = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    struct Case {
        const char* name;
        std::string body;
        bool flood;  // chunks sent on until the server ends the connection
    } cases[] = {
        {"chunked body within the limit", small.str() + smuggled, false},
        {"chunk announced above the limit", "40000000\r\nAAAA", false},
        {"endless chunks", "", true},
    };
    for (const auto& c : cases) {
        RawConnection conn(port_);
        ASSERT_TRUE(conn.Send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body))
            << c.name;
        if (c.flood) {
            // (The loopback's socket buffers take a few megabytes before a write fails.)
            size_t sent = 0;
            const std::string chunk = "1000\r\n" + std::string(4096, 'A') + "\r\n";
            while (sent < kFlood && conn.Send(chunk)) sent += 4096;
            EXPECT_LT(sent, kFlood) << c.name;
        }
        const auto r = conn.Read(800ms);
        const auto codes = StatusCodes(r.bytes);
        EXPECT_TRUE(r.closed) << c.name;
        // A flood's writes into the closed connection may reset it before the answer is read.
        if (c.flood && codes.empty()) continue;
        ASSERT_EQ(codes.size(), 1u) << c.name << ": " << r.bytes;
        EXPECT_EQ(codes[0], 411) << c.name;
        EXPECT_EQ(r.bytes.find("ok 1"), std::string::npos) << c.name << ": the smuggled request was answered";
    }
    EXPECT_TRUE(StillServes());
}

// Bodies held at once have one memory budget between them. A body that would go past it waits,
// unread, rather than being refused (which would have its sender send it again at once): a
// smaller one that fits is answered meanwhile, the waiting one is read once another gives its
// memory back, and one that waits past the request time-out is refused with 503.
TEST_F(HttpLimitsTest, BoundsTheMemoryOfAllBodiesTogether) {
    HttpSettings http = SmallLimits();
    http.maxBufferedBodyBytes = 1500;
    http.connection.requestTimeout = 3000ms;
    http.idleTimeout = 5s;
    Start(http);
    const std::string head = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n";
    RawConnection first(port_, "127.0.0.2");
    ASSERT_TRUE(first.Send(head + "AAAA"));
    std::this_thread::sleep_for(200ms);
    RawConnection second(port_, "127.0.0.3");
    ASSERT_TRUE(second.Send(head + "AAAA"));
    EXPECT_TRUE(StatusCodes(second.Read(300ms).bytes).empty())
        << "a body past the budget was not kept waiting";
    EXPECT_TRUE(StillServes("127.0.0.4"));  // a small body fits beside the first
    // The first body completes (and fails to decode: 400), which gives its memory back; the
    // second is read then, and answered.
    ASSERT_TRUE(first.Send(std::string(896, '!')));
    EXPECT_EQ(StatusCodes(first.Read(2000ms, 1).bytes), std::vector<int>{400});
    ASSERT_TRUE(second.Send(std::string(896, '!')));
    EXPECT_EQ(StatusCodes(second.Read(2000ms, 1).bytes), std::vector<int>{400});

    // Two bodies at once again; the second waits until it is refused (or closed by the
    // request time-out itself, which comes at the same moment).
    RawConnection third(port_, "127.0.0.5");
    ASSERT_TRUE(third.Send(head + "AAAA"));
    std::this_thread::sleep_for(200ms);
    RawConnection fourth(port_, "127.0.0.6");
    ASSERT_TRUE(fourth.Send(head + "AAAA"));
    const auto r = fourth.Read(6000ms);
    EXPECT_TRUE(r.closed);
    for (int code : StatusCodes(r.bytes)) EXPECT_EQ(code, 503);
    EXPECT_TRUE(StillServes("127.0.0.4"));
}

TEST_F(HttpLimitsTest, RefusesHeadsOverTheirLimits) {
    Start();
    std::string manyFields;
    for (int k = 0; k < 17; ++k) manyFields += "X-Field-" + std::to_string(k) + ": y\r\n";
    struct Case {
        const char* name;
        std::string fields;
    } cases[] = {
        {"more fields than allowed", manyFields},
        {"a head longer than allowed", "X-Long: " + std::string(2100, 'y') + "\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection conn(port_);
        ASSERT_TRUE(conn.Send(Query(c.fields)));
        const auto r = conn.Read(3000ms);
        const auto codes = StatusCodes(r.bytes);
        ASSERT_FALSE(codes.empty()) << c.name;
        EXPECT_EQ(codes[0], 431) << c.name;
        EXPECT_TRUE(r.closed) << c.name;
    }
    {
        // A head that never ends: refused, the connection closed.
        RawConnection conn(port_);
        conn.Send("GET /health HTTP/1.1\r\nHost: x\r\n");
        size_t sent = 0;
        const std::string field = "X-Flood: " + std::string(4000, 'y') + "\r\n";
        while (sent < kFlood && conn.Send(field)) sent += field.size();
        EXPECT_LT(sent, kFlood);
        const auto r = conn.Read(3000ms);
        EXPECT_TRUE(r.closed);
        for (int code : StatusCodes(r.bytes)) EXPECT_GE(code, 400);
    }
    EXPECT_TRUE(StillServes());
}

// Requests sent together on one connection are answered one after another, in their order.
TEST_F(HttpLimitsTest, AnswersPipelinedRequestsInOrder) {
    Start();
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(Query() + "GET /health HTTP/1.1\r\nHost: x\r\n\r\n" + Query() +
                          "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string bytes;
    for (int k = 0; k < 20 && StatusCodes(bytes).size() < 4; ++k) bytes += conn.Read(250ms).bytes;
    EXPECT_EQ(StatusCodes(bytes), (std::vector<int>{200, 200, 200, 404})) << bytes;
    const size_t health = bytes.find("ok 1");
    ASSERT_NE(health, std::string::npos);
    // The health answer is the second one: after the first query's answer, before the second.
    const size_t first = bytes.find("HTTP/1.1 200");
    const size_t third = bytes.find("HTTP/1.1 200", bytes.find("HTTP/1.1 200", first + 1) + 1);
    EXPECT_LT(first, health);
    EXPECT_LT(health, third);
}

// A client that trickles its request a byte at a time loses the connection when the request
// time-out is up, however busy it keeps it, in the head as in the body; others are answered
// meanwhile.
TEST_F(HttpLimitsTest, ClosesConnectionsThatTrickleTheirRequest) {
    Start();
    struct Case {
        const char* name;
        std::string start;
    } cases[] = {
        {"head", "POST / HTTP/1.1\r\nHost: x\r\nX-Slow: "},
        {"body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 900\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawConnection trickle(port_, "127.0.0.2");
        ASSERT_TRUE(trickle.Send(c.start)) << c.name;
        const auto start = std::chrono::steady_clock::now();
        bool cut = false;
        while (std::chrono::steady_clock::now() - start < 6s) {
            if (!trickle.Send("A") || trickle.Read(200ms).closed) {
                cut = true;
                break;
            }
            EXPECT_TRUE(StillServes()) << c.name;
        }
        const auto held = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(cut) << c.name;
        EXPECT_GE(held, 900ms) << c.name;
        EXPECT_LT(held, 3s) << c.name;
    }
    // The summary lines (one every few seconds) count them.
    const std::string log = Log();
    const std::string counted = " closed past the request time-out";
    size_t timedOut = 0;
    for (size_t at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) {
        const size_t number = log.rfind(' ', at - 1) + 1;
        timedOut += std::stoul(log.substr(number, at - number));
    }
    EXPECT_EQ(timedOut, 2u) << log;
}

// A connection that sends nothing is closed after the idle time-out, before a request or
// between two.
TEST_F(HttpLimitsTest, ClosesIdleConnections) {
    HttpSettings http = SmallLimits();
    http.idleTimeout = 1s;
    http.connection.requestTimeout = 30s;
    Start(http);
    RawConnection silent(port_);
    RawConnection kept(port_);
    ASSERT_TRUE(kept.Send(Query()));
    EXPECT_EQ(StatusCodes(kept.Read(2000ms, 1).bytes), std::vector<int>{200});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.Read(4000ms).closed);
    EXPECT_TRUE(kept.Read(4000ms).closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// At most three connections from one client and four from its network (its /24); the others
// are closed at once, while another client, and one of another network, are still served.
TEST_F(HttpLimitsTest, LimitsConnectionsPerClientAndPerNetwork) {
    HttpSettings http = SmallLimits();
    http.connection.requestTimeout = 30s;
    http.idleTimeout = 30s;
    http.connection.maxPerNetwork = 4;
    http.maxConnections = 100;
    Start(http);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int k = 0; k < 3; ++k) held.push_back(std::make_unique<RawConnection>(port_, "127.0.0.5"));
    {
        RawConnection fourth(port_, "127.0.0.5");
        EXPECT_TRUE(fourth.Read(2000ms).closed);
    }
    EXPECT_TRUE(StillServes("127.0.0.6"));
    std::this_thread::sleep_for(100ms);  // its connection is closed on the server's side too
    held.push_back(std::make_unique<RawConnection>(port_, "127.0.0.6"));
    {
        RawConnection fifthOfTheNetwork(port_, "127.0.0.7");
        EXPECT_TRUE(fifthOfTheNetwork.Read(2000ms).closed);
    }
    EXPECT_TRUE(StillServes("127.0.1.1"));
    for (auto& c : held) {
        ASSERT_TRUE(c->Send(Query()));
        EXPECT_EQ(StatusCodes(c->Read(2000ms, 1).bytes), std::vector<int>{200});
    }
}

// Near the budget of connections in all (six), each new connection sheds the oldest one that
// has no complete request, so new clients are served while idle ones hold the rest; one whose
// request is being answered is never shed.
TEST_F(HttpLimitsTest, ShedsTheOldestWaitingConnectionsNearTheBudget) {
    HttpSettings http = SmallLimits();
    http.connection.requestTimeout = 30s;
    http.idleTimeout = 30s;
    Start(http);
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (const char* source : {"127.0.0.11", "127.0.0.12", "127.0.0.13", "127.0.0.14", "127.0.0.15"}) {
        idle.push_back(std::make_unique<RawConnection>(port_, source));
        std::this_thread::sleep_for(50ms);  // an order of age the server sees
    }
    // Each new client, answered and then kept open, sheds the oldest idle one: the new ones are
    // younger, having been answered since.
    std::vector<std::unique_ptr<RawConnection>> served;
    for (const char* source : {"127.0.0.21", "127.0.0.22", "127.0.0.23"}) {
        served.push_back(std::make_unique<RawConnection>(port_, source));
        ASSERT_TRUE(served.back()->Send(Query())) << source;
        EXPECT_EQ(StatusCodes(served.back()->Read(2000ms, 1).bytes), std::vector<int>{200}) << source;
        std::this_thread::sleep_for(100ms);  // the shed one is closed before the next comes
    }
    for (size_t k = 0; k < idle.size(); ++k) EXPECT_EQ(idle[k]->Read(300ms).closed, k < 3) << k;
    for (auto& c : served) {
        ASSERT_TRUE(c->Send(Query()));
        EXPECT_EQ(StatusCodes(c->Read(2000ms, 1).bytes), std::vector<int>{200});
    }
}

// The address in the log (and the one the recognition service is given) is the peer's unless
// the peer is a trusted proxy; a forwarded header from anyone else changes nothing.
TEST_F(HttpLimitsTest, TakesTheForwardedClientOnlyFromTrustedProxies) {
    HttpSettings http = SmallLimits();
    std::string error;
    ASSERT_TRUE(http.trustedProxies.Parse("127.0.0.2", error)) << error;
    http.maxConnections = 100;  // the proxy's five with those closing: none shed near the budget
    Start(http);
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        RawConnection conn(port_, source);
        ASSERT_TRUE(conn.Send(Query("X-Forwarded-For: 198.51.100.7\r\n")));
        EXPECT_EQ(StatusCodes(conn.Read(2000ms, 1).bytes), std::vector<int>{200});
    }
    // A trusted proxy speaks for many clients: the per-client connection limit (3) is not its.
    std::vector<std::unique_ptr<RawConnection>> viaProxy;
    for (int k = 0; k < 5; ++k) viaProxy.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
    for (auto& c : viaProxy) {
        ASSERT_TRUE(c->Send(Query("X-Forwarded-For: 198.51.100.8\r\n")));
        EXPECT_EQ(StatusCodes(c->Read(2000ms, 1).bytes), std::vector<int>{200});
    }
    viaProxy.clear();
    const std::string log = Log();
    EXPECT_NE(log.find(" 198.51.100.7 POST /reco 200"), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.3 POST /reco 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(" 127.0.0.2 POST"), std::string::npos) << log;
}

// What the client chose for its method and path reaches the log escaped: it cannot start a
// line of its own or carry terminal controls.
TEST_F(HttpLimitsTest, LogsDecodedPathsEscaped) {
    Start();
    RawConnection conn(port_);
    ASSERT_TRUE(
        conn.Send(Query().replace(5, 5, "/a%0A2026-01-01T00:00:00Z%201.2.3.4%20POST%20/%20200%1B[31m")));
    conn.Read(2000ms, 1);
    const std::string log = Log();
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
    EXPECT_EQ(log.find("\n2026-01-01"), std::string::npos) << log;
    EXPECT_NE(log.find("/a\\x0a2026-01-01T00:00:00Z\\x201.2.3.4\\x20POST"), std::string::npos) << log;
}

}  // namespace
}  // namespace lumoreco::server
