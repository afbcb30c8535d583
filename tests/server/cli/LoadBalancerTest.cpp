// Replicas behind HAProxy as server/README.md configures it (the same sections and options, on
// the loopback): the load balancer's health checks find the servers, queries are answered
// through it, the servers attribute them to the client HAProxy names in X-Forwarded-For, and a
// replica that goes down is left out while the other answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "NeedCluster.h"
#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"
#include "testkit/ServerProcess.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using testkit::ChildOptions;
using testkit::ChildProcess;
using testkit::MakeSong;
using testkit::PostgresTestCluster;
using testkit::ReadFile;
using testkit::SignatureLine;
using testkit::TempFolder;
using testkit::WalkFingerprint;

std::string FindHaproxy() {
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"}) {
        if (std::filesystem::exists(path)) return path;
    }
    return "";
}

TEST(LoadBalancer, ReplicasBehindHaproxyAnswerForTheForwardedClient) {
    const std::string haproxy = FindHaproxy();
    ASSERT_FALSE(haproxy.empty()) << testkit::MissingProgram("haproxy", "haproxy");
    PostgresTestCluster* cluster = nullptr;
    LUMORECO_NEED_CLUSTER(cluster);
    TempFolder dir;
    const std::string uri = cluster->Uri(cluster->NewDatabase());
    OpenCatalogue(uri, OpenMode::CreateIfMissing)
        ->PutSong(MakeSong("/music/a.mp3", "Behind The Balancer", 0x81, 0x82, WalkFingerprint(81, 947)),
                  nullptr);

    std::unique_ptr<testkit::ServerProcess> replicas[2];
    int ports[2] = {0, 0};
    for (int r = 0; r < 2; ++r) {
        testkit::ServerOptions options;
        options.name = "replica" + std::to_string(r);
        options.extraArgs = {"--trusted-proxy", "127.0.0.1"};
        replicas[r] = std::make_unique<testkit::ServerProcess>(uri, dir.Path(), options);
        ports[r] = replicas[r]->Port();
        ASSERT_GT(ports[r], 0) << replicas[r]->Log();
    }
    const int front = testkit::FreeLoopbackPort();
    ASSERT_GT(front, 0);
    // The README's configuration with loopback addresses, no syslog, and quick health checks.
    const std::string config =
        "global\n"
        "    maxconn 200\n"
        "defaults\n"
        "    mode http\n"
        "    timeout connect 2s\n"
        "    timeout http-request 15s\n"
        "    timeout client 30s\n"
        "    timeout server 15s\n"
        "    option http-keep-alive\n"
        "frontend recognition\n"
        "    bind 127.0.0.1:" +
        std::to_string(front) +
        "\n"
        "    option forwardfor\n"
        "    default_backend replicas\n"
        "backend replicas\n"
        "    balance source\n"
        "    hash-type consistent\n"
        "    option httpchk GET /health\n"
        "    http-check expect status 200\n"
        "    server a 127.0.0.1:" +
        std::to_string(ports[0]) +
        " check inter 200ms fall 1 rise 1\n"
        "    server b 127.0.0.1:" +
        std::to_string(ports[1]) + " check inter 200ms fall 1 rise 1\n";
    ASSERT_TRUE(testkit::WriteFile(dir.File("haproxy.cfg"), config));
    ChildProcess balancer;
    ChildOptions options;
    options.stdoutFile = options.stderrFile = dir.File("haproxy.log");
    ASSERT_TRUE(balancer.Start({haproxy, "-f", dir.File("haproxy.cfg"), "-db"}, options));

    // The client at 192.0.2.77 asks through the balancer, which appends the address it sees
    // (this test's, 127.0.0.1, a proxy the servers trust) behind the client's own entry.
    const auto ask = [&]() -> int {
        httplib::Client client("127.0.0.1", front);
        client.set_read_timeout(10, 0);
        const auto res = client.Post("/", {{"X-Forwarded-For", "192.0.2.77"}},
                                     EncodeAnswerText(SignatureLine(0x81, 0x82)), "text/plain");
        if (!res || res->status != 200) return res ? res->status : -1;
        std::string text;
        EXPECT_TRUE(DecodeRequestBody(res->body, text));
        EXPECT_NE(text.find("Behind The Balancer"), std::string::npos) << text;
        return 200;
    };
    int status = -1;
    for (int k = 0; k < 100 && (status = ask()) != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(status, 200) << ReadFile(dir.File("haproxy.log"));
    // A request's log line is written once its answer is out.
    const auto logged = [&](int r) {
        for (int k = 0; k < 200; ++k) {
            if (ReadFile(dir.File("replica" + std::to_string(r) + ".log")).find(" 192.0.2.77 POST") !=
                std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    const int taken = logged(0) ? 0 : 1;
    EXPECT_TRUE(logged(taken)) << "the replica saw the client the balancer named";

    // The replica that took the client goes down; after a failed check the other answers.
    replicas[taken]->Stop();
    status = -1;
    for (int k = 0; k < 100 && (status = ask()) != 200; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200) << ReadFile(dir.File("haproxy.log"));
    EXPECT_TRUE(logged(1 - taken));
}

}  // namespace
}  // namespace lumoreco::server
