// Three partitions' servers and a front over one PostgreSQL catalogue give exactly the answers
// of one server that holds the whole catalogue: signatures, fingerprints, what each client
// teaches and what becomes everyone's. The front names the client to the partitions. A
// partition that is down, or that never answers, fails the requests that need it (503) and no
// other.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "NeedCluster.h"
#include "PostgresTestCluster.h"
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
using testkit::Disturb;
using testkit::FingerprintLine;
using testkit::MakeSong;
using testkit::PostgresTestCluster;
using testkit::ReadFile;
using testkit::SignatureLine;
using testkit::TempFolder;
using testkit::WalkFingerprint;

const std::string kServer = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";
constexpr int kSongs = 30;

uint32_t Sig1(int k) { return 0x51000 + static_cast<uint32_t>(k); }
uint32_t Sig2(int k) { return 0x52000 + static_cast<uint32_t>(k); }
std::vector<uint32_t> SongWords(int k) { return WalkFingerprint(7000 + static_cast<unsigned>(k), 947); }

// A copy of song k as a client fingerprints it: 256 words from 20 s in, a few bits disturbed.
std::vector<uint32_t> CopyOf(int k) {
    const auto words = SongWords(k);
    return Disturb(std::vector<uint32_t>(words.begin() + 150, words.begin() + 406), 0x00100010u, 3);
}

// A server process on a port of its own, its log in a file.
std::unique_ptr<testkit::ServerProcess> StartServer(const std::string& dir, const std::string& name,
                                                    std::vector<std::string> args) {
    testkit::ServerOptions options;
    options.name = name;
    options.extraArgs = std::move(args);
    return std::make_unique<testkit::ServerProcess>(dir, options);
}

struct Reply {
    int status = 0;
    std::string text;  // the decoded answer of a 200
};

// Posts one query as the client at address `client` (through the servers' trusted proxy,
// which the test is).
Reply Ask(int port, const std::string& client, const std::string& query) {
    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(20, 0);
    const httplib::Headers headers = {{"X-Forwarded-For", client}};
    const auto res = http.Post("/", headers, EncodeAnswerText(query), "text/plain");
    Reply reply;
    if (!res) return reply;
    reply.status = res->status;
    if (res->status == 200) {
        EXPECT_TRUE(DecodeRequestBody(res->body, reply.text));
    }
    return reply;
}

// The codes of an answer's lines, "1" "0" "2"...
std::string Codes(const std::string& answer) {
    std::string codes;
    for (const std::string& line : testkit::SplitLines(answer)) codes += line.substr(0, 1);
    return codes;
}

class PartitionedServing : public ::testing::Test {
protected:
    void SetUp() override {
        LUMORECO_NEED_CLUSTER(cluster_);
        // Two catalogues of the same songs, made the same way, so their identifiers agree:
        // one cut into three partitions, one served whole.
        cut_ = cluster_->Uri(cluster_->NewDatabase());
        whole_ = cluster_->Uri(cluster_->NewDatabase());
        for (const std::string& location : {cut_, whole_}) {
            const auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
            for (int k = 0; k < kSongs; ++k) {
                store->PutSong(MakeSong("/music/" + std::to_string(k) + ".mp3", "Song " + std::to_string(k),
                                        Sig1(k), Sig2(k), SongWords(k)),
                               nullptr);
            }
        }
        const ChildResultOrCode made = RunPartitionsCommand({"--count", "3"});
        ASSERT_EQ(made.exitCode, 0) << made.text;
        for (int p = 0; p < 3; ++p) {
            partitions_.push_back(
                StartServer(dir_.Path(), "partition" + std::to_string(p),
                            std::vector<std::string>{"--db", cut_, "--partition", std::to_string(p),
                                                     "--trusted-proxy", "127.0.0.1"}));
            ASSERT_GT(partitions_.back()->Port(), 0) << partitions_.back()->Log();
        }
    }

    struct ChildResultOrCode {
        int exitCode;
        std::string text;
    };
    ChildResultOrCode RunPartitionsCommand(std::vector<std::string> args) {
        args.insert(args.begin(), {kServer, "partitions", "--db", cut_});
        const testkit::ChildResult r = testkit::RunChild(args);
        return {r.exitCode, r.out + r.err};
    }

    std::unique_ptr<testkit::ServerProcess> StartFront(const std::vector<std::string>& urls,
                                                       const std::string& timeoutMs = "2000") {
        std::string list;
        for (const std::string& u : urls) list += (list.empty() ? "" : ",") + u;
        return StartServer(
            dir_.Path(), "front",
            std::vector<std::string>{"--db", cut_, "--partitions", list, "--partition-timeout", timeoutMs,
                                     "--trusted-proxy", "127.0.0.1", "--confirmations", "2"});
    }

    std::vector<std::string> PartitionUrls() const {
        std::vector<std::string> urls;
        for (const auto& p : partitions_) urls.push_back(p->Address());
        return urls;
    }

    PostgresTestCluster* cluster_ = nullptr;
    TempFolder dir_;
    std::string cut_;
    std::string whole_;
    std::vector<std::unique_ptr<testkit::ServerProcess>> partitions_;
};

TEST_F(PartitionedServing, AFrontOfThreePartitionsAnswersAsOneServerOfTheWholeCatalogue) {
    const auto front = StartFront(PartitionUrls());
    ASSERT_GT(front->Port(), 0) << front->Log();
    const auto whole = StartServer(dir_.Path(), "whole",
                                   {"--db", whole_, "--trusted-proxy", "127.0.0.1", "--confirmations", "2"});
    ASSERT_GT(whole->Port(), 0) << whole->Log();

    // Every song is in one partition and every partition holds some.
    const auto health = httplib::Client("127.0.0.1", front->Port()).Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok " + std::to_string(kSongs) + "\n");

    // Ingested signatures, then each song's re-encoded copy (whose signature is new) with five
    // songs that are not in the catalogue, then what the first client has learned, what a
    // second client is told before and after it agrees, and what a third is told then.
    std::string signatures;
    for (int k = 0; k < kSongs; k += 3) signatures += SignatureLine(Sig1(k), Sig2(k));
    signatures += SignatureLine(0xDEAD, 0xBEEF);
    std::string copies;
    for (int k = 0; k < kSongs; ++k) copies += FingerprintLine(0x61000 + k, 0x62000 + k, CopyOf(k));
    for (int k = 0; k < 5; ++k) copies += FingerprintLine(0x63000 + k, 1, WalkFingerprint(9000 + k, 256));
    std::string learned;
    for (int k = 0; k < kSongs; k += 5) learned += SignatureLine(0x61000 + k, 0x62000 + k);
    for (int k = 0; k < 5; ++k) learned += SignatureLine(0x63000 + k, 1);
    std::string agree;
    for (int k = 0; k < 3; ++k) agree += FingerprintLine(0x61000 + k, 0x62000 + k, CopyOf(k));
    std::string confirmed;
    for (int k = 0; k < 6; ++k) confirmed += SignatureLine(0x61000 + k, 0x62000 + k);

    const struct {
        const char* what;
        std::string client;
        std::string query;
        std::string codes;
    } steps[] = {
        {"ingested signatures", "192.0.2.10", signatures, "11111111110"},
        {"copies and unknown songs", "192.0.2.10", copies, std::string(kSongs, '1') + "22222"},
        {"what the first client taught itself", "192.0.2.10", learned,
         "111111"
         "22222"},
        {"a second network before it agrees", "198.51.100.20", confirmed, "000000"},
        {"the second network agrees on three", "198.51.100.20", agree, "111"},
        // A share of the clients that a learned signature answers verify it: the same ones
        // on every server.
        {"a third network", "203.0.113.30", confirmed, "???000"},
    };
    for (const auto& step : steps) {
        Reply fromFront = Ask(front->Port(), step.client, step.query);
        Reply fromWhole = Ask(whole->Port(), step.client, step.query);
        // Each server commits its claims behind its answers: what the step before confirmed
        // answers everyone once both have committed it. Signature queries change nothing, so
        // they can be asked again.
        const bool signaturesOnly = step.query.find("%09fp=") == std::string::npos;
        for (int k = 0; k < 100 && signaturesOnly && fromFront.text != fromWhole.text; ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            fromFront = Ask(front->Port(), step.client, step.query);
            fromWhole = Ask(whole->Port(), step.client, step.query);
        }
        ASSERT_EQ(fromWhole.status, 200) << step.what;
        ASSERT_EQ(fromFront.status, 200) << step.what << "\n" << front->Log();
        const std::string codes = Codes(fromWhole.text);
        ASSERT_EQ(codes.size(), step.codes.size()) << step.what;
        for (size_t k = 0; k < codes.size(); ++k) {
            if (step.codes[k] == '?') {
                EXPECT_TRUE(codes[k] == '1' || codes[k] == '0') << step.what;
            } else {
                EXPECT_EQ(codes[k], step.codes[k]) << step.what << ", line " << k;
            }
        }
        EXPECT_EQ(fromFront.text, fromWhole.text) << step.what;
    }
    // The front decided, and its log shows each fingerprint line's decision as a whole server's does.
    EXPECT_NE(front->Log().find(" line 0: match "), std::string::npos) << front->Log();

    // Every partition was asked on behalf of the client, not of the front.
    for (const auto& p : partitions_) {
        EXPECT_NE(p->Log().find(" 192.0.2.10 POST"), std::string::npos) << p->Log();
    }
    // A recognition query sent to a partition is refused, not answered from a third of the songs.
    EXPECT_EQ(Ask(partitions_[0]->Port(), "192.0.2.10", signatures).status, 400);
}

TEST_F(PartitionedServing, APartitionDownFailsOnlyTheRequestsThatNeedIt) {
    const auto front = StartFront(PartitionUrls());
    ASSERT_GT(front->Port(), 0) << front->Log();
    partitions_[1]->Stop();

    const std::string signatures = SignatureLine(Sig1(1), Sig2(1)) + SignatureLine(Sig1(2), Sig2(2));
    Reply reply = Ask(front->Port(), "192.0.2.10", signatures);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Codes(reply.text), "11");

    // A fingerprint line that its signature settles needs no partition either.
    reply = Ask(front->Port(), "192.0.2.10", signatures + FingerprintLine(Sig1(4), Sig2(4), CopyOf(4)));
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(Codes(reply.text), "111");

    // Any other fingerprint line might be the missing partition's song: nothing can be said.
    for (const int k : {0, 1, 2}) {
        EXPECT_EQ(
            Ask(front->Port(), "192.0.2.10", signatures + FingerprintLine(0x71000 + k, 1, CopyOf(k))).status,
            503)
            << "song " << k;
    }
    EXPECT_EQ(
        Ask(front->Port(), "192.0.2.10", FingerprintLine(0x72000, 1, WalkFingerprint(9100, 256))).status,
        503);
    EXPECT_NE(front->Log().find(partitions_[1]->Address()), std::string::npos)
        << "the log names the partition";
}

TEST_F(PartitionedServing, APartitionThatNeverAnswersFailsTheRequestInTime) {
    // A socket that takes connections and never reads them.
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(silent, 16), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string silentUrl = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";

    auto urls = PartitionUrls();
    urls[2] = silentUrl;
    const auto front = StartFront(urls, "300");
    ASSERT_GT(front->Port(), 0) << front->Log();

    EXPECT_EQ(Ask(front->Port(), "192.0.2.10", FingerprintLine(0x73000, 1, CopyOf(0))).status, 503);
    const Reply reply = Ask(front->Port(), "192.0.2.10", SignatureLine(Sig1(0), Sig2(0)));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Codes(reply.text), "1");
    ::close(silent);
}

TEST_F(PartitionedServing, AFrontMustNameEveryPartitionOnce) {
    auto urls = PartitionUrls();
    urls.pop_back();
    testkit::ChildResult r = testkit::RunChild(
        {kServer, "serve", "--db", cut_, "--listen", "127.0.0.1:0", "--partitions", urls[0] + "," + urls[1]});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("has 3 partitions"), std::string::npos) << r.err;

    // Two URLs of the same partition's server: the front's answers would miss one partition.
    const auto again = StartServer(dir_.Path(), "again", {"--db", cut_, "--partition", "0"});
    ASSERT_GT(again->Port(), 0);
    const auto front = StartFront({urls[0], urls[1], again->Address()});
    ASSERT_GT(front->Port(), 0) << front->Log();
    EXPECT_EQ(Ask(front->Port(), "192.0.2.10", FingerprintLine(0x74000, 1, CopyOf(0))).status, 503);
    EXPECT_NE(front->Log().find("as another URL does"), std::string::npos) << front->Log();

    r = testkit::RunChild({kServer, "serve", "--db", cut_, "--listen", "127.0.0.1:0", "--partition", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no partition 3"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lumoreco::server
