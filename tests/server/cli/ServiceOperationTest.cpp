// lumoreco-server serve as a service manager runs it: settings from the command line, the
// environment and a configuration file in that order, readiness and stopping told to systemd,
// SIGHUP that re-opens the log and re-reads the file, the workers that the CPU affinity allows.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"

namespace lumoreco::server {
namespace {

using testkit::ChildOptions;
using testkit::ChildProcess;
using testkit::ReadFile;
using testkit::TempFolder;
using testkit::WriteFile;

const std::string kServer = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";

// Waits for a condition for up to five seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
    for (int k = 0; k < 500; ++k) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

class ServiceOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto store = OpenCatalogue(db_, OpenMode::CreateIfMissing);
        store->PutSong(testkit::MakeSong("/m/a", "A", 0x100, 0x200, testkit::WalkFingerprint(1, 900)),
                       nullptr);
    }

    // Starts serve on a free port with its output into err.txt; false when it did not come up.
    bool Start(ChildProcess& server, std::vector<std::string> args, std::vector<std::string> env = {},
               std::vector<std::string> prefix = {}) {
        std::filesystem::remove(dir_.File("port"));
        std::vector<std::string> argv = prefix;
        argv.push_back(kServer);
        argv.push_back("serve");
        argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--port-file", dir_.File("port")});
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions options;
        options.stderrFile = dir_.File("err.txt");
        options.stdoutFile = dir_.File("out.txt");
        options.env = std::move(env);
        if (!server.Start(argv, options)) return false;
        return WaitFor([&] { return !ReadFile(dir_.File("port")).empty() || !server.Running(); }) &&
               server.Running();
    }
    int Port() { return std::stoi(ReadFile(dir_.File("port"))); }
    std::string Log() { return ReadFile(dir_.File("err.txt")); }
    // Stops the server with SIGTERM: its exit code.
    int Stop(ChildProcess& server) {
        server.Signal(SIGTERM);
        const auto status = server.Wait();
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    TempFolder dir_;
    const std::string db_ = dir_.File("c.db");
};

// The same option from three places: the command line wins over the environment, which wins
// over the file; the catalogue itself may come from the environment.
TEST_F(ServiceOperationTest, SettingsComeFromTheCommandLineTheEnvironmentAndTheFile) {
    const std::string config = dir_.File("serve.toml");
    ASSERT_TRUE(WriteFile(config, "# the operator's settings\n[serve]\nthreads = 3\nmax-lines = 10\n"));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* workers;
    } cases[] = {
        {{"--db", db_, "--config", config}, {}, "with 3 workers"},
        {{"--config", config}, {"LUMORECO_DB=" + db_, "LUMORECO_THREADS=2"}, "with 2 workers"},
        {{"--threads", "1"},
         {"LUMORECO_DB=" + db_, "LUMORECO_THREADS=2", "LUMORECO_CONFIG=" + config},
         "with 1 workers"},
    };
    for (const Case& c : cases) {
        ChildProcess server;
        ASSERT_TRUE(Start(server, c.args, c.env)) << Log();
        EXPECT_NE(Log().find(c.workers), std::string::npos) << Log();
        EXPECT_EQ(Stop(server), 0) << Log();
        // Fewer than eight workers have one event thread, and the HTTP library has nothing to
        // say about a pool.
        EXPECT_EQ(Log().find("Zero size"), std::string::npos) << Log();
    }
    // A key that is no option is refused by name, and a wrong value like one on the command line.
    ASSERT_TRUE(WriteFile(config, "threads = 3\nmax-lnes = 10\n"));
    testkit::ChildResult wrong = testkit::RunChild({kServer, "serve", "--db", db_, "--config", config});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("max-lnes is not an option of serve"), std::string::npos) << wrong.err;
    ASSERT_TRUE(WriteFile(config, "threads = 0\n"));
    wrong = testkit::RunChild({kServer, "serve", "--db", db_, "--config", config});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--threads"), std::string::npos) << wrong.err;
}

// A unit of Type=notify: READY once the server answers, STOPPING when a signal stops it.
TEST_F(ServiceOperationTest, TellsSystemdWhenReadyAndWhenStopping) {
    const std::string path = dir_.File("notify");
    const int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::copy(path.begin(), path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait{10, 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const auto receive = [&] {
        char buffer[4096];
        const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    };

    ChildProcess server;
    ASSERT_TRUE(Start(server, {"--db", db_}, {"NOTIFY_SOCKET=" + path})) << Log();
    const std::string ready = receive();
    EXPECT_NE(ready.find("READY=1"), std::string::npos) << ready;
    EXPECT_NE(ready.find("STATUS=serving 1 songs"), std::string::npos) << ready;
    httplib::Client client("127.0.0.1", Port());
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok 1\n");
    server.Signal(SIGTERM);
    EXPECT_NE(receive().find("STOPPING=1"), std::string::npos);
    const auto status = server.Wait();
    ASSERT_TRUE(status && WIFEXITED(*status)) << Log();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    ::close(sock);
}

// logrotate moves the log away and sends SIGHUP: the server goes on answering, writes to a new
// file of the old name, and takes log-health from the file as it is now.
TEST_F(ServiceOperationTest, SighupReopensTheLogAndRereadsTheFile) {
    const std::string log = dir_.File("serve.log");
    const std::string config = dir_.File("serve.toml");
    ASSERT_TRUE(WriteFile(config, "log = \"" + log + "\"\nlog-health = false\n"));
    // The file named by the environment only is re-read as well.
    ChildProcess server;
    ASSERT_TRUE(Start(server, {"--db", db_}, {"LUMORECO_CONFIG=" + config})) << Log();
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("serving 1 songs") != std::string::npos; }))
        << ReadFile(log);
    httplib::Client client("127.0.0.1", Port());
    ASSERT_TRUE(client.Get("/health"));

    std::filesystem::rename(log, log + ".1");
    ASSERT_TRUE(WriteFile(config, "log = \"" + log + "\"\nlog-health = true\nthreads = 7\n"));
    ASSERT_TRUE(server.Signal(SIGHUP));
    ASSERT_TRUE(WaitFor([&] { return ReadFile(log).find("SIGHUP: log re-opened") != std::string::npos; }))
        << ReadFile(log + ".1");
    EXPECT_TRUE(server.Running());
    const auto health = client.Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(Stop(server), 0);

    const std::string rotated = ReadFile(log + ".1");
    const std::string fresh = ReadFile(log);
    EXPECT_EQ(rotated.find("/health"), std::string::npos) << "probes were not logged before: " << rotated;
    EXPECT_NE(fresh.find("log-health on"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("take effect at a restart: threads"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("GET /health 200"), std::string::npos) << fresh;
    EXPECT_NE(fresh.find("stopped"), std::string::npos) << fresh;
}

// With --metrics-listen the counters are on an address of their own, and only there.
TEST_F(ServiceOperationTest, MetricsOnAnAddressOfTheirOwn) {
    ChildProcess server;
    ASSERT_TRUE(Start(server, {"--db", db_, "--metrics-listen", "127.0.0.1:0"})) << Log();
    const std::string ports = ReadFile(dir_.File("port"));
    const size_t newline = ports.find('\n');
    ASSERT_NE(newline, std::string::npos) << ports;
    const int metricsPort = std::stoi(ports.substr(newline + 1));
    httplib::Client metrics("127.0.0.1", metricsPort);
    const auto scraped = metrics.Get("/metrics");
    ASSERT_TRUE(scraped);
    EXPECT_EQ(scraped->status, 200);
    EXPECT_NE(scraped->body.find("lumoreco_index_songs 1"), std::string::npos) << scraped->body;
    const auto query = metrics.Post("/", "AAAA", "text/plain");
    ASSERT_TRUE(query);
    EXPECT_EQ(query->status, 404) << "the metrics address answers no queries";
    httplib::Client main("127.0.0.1", Port());
    const auto elsewhere = main.Get("/metrics");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);
    EXPECT_EQ(Stop(server), 0) << Log();
}

// The owner's commands on a catalogue: list, remove by id and by path, prune what is gone.
TEST_F(ServiceOperationTest, ListRemoveAndPrune) {
    const std::string kept = dir_.File("kept.mp3");
    ASSERT_TRUE(WriteFile(kept, "x"));
    uint32_t keptId = 0, goneId = 0, byPath = 0;
    {
        auto store = OpenCatalogue(db_, OpenMode::CreateIfMissing);
        store->PutSong(testkit::MakeSong(kept, "Kept", 1, 1, testkit::WalkFingerprint(2, 300)), &keptId);
        store->PutSong(
            testkit::MakeSong(dir_.File("gone.mp3"), "Gone", 2, 2, testkit::WalkFingerprint(3, 300)),
            &goneId);
        store->PutSong(
            testkit::MakeSong(dir_.File("named.mp3"), "Named", 3, 3, testkit::WalkFingerprint(4, 300)),
            &byPath);
    }
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), kServer);
        return testkit::RunChild(args);
    };
    testkit::ChildResult list = run({"list", "--db", db_});
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find(std::to_string(keptId) + "\tKept\tArtist of Kept\t"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("\t" + kept + "\t300\n"), std::string::npos) << list.out;

    const testkit::ChildResult removed = run({"remove", "--db", db_, dir_.File("named.mp3"), "999"});
    EXPECT_EQ(removed.exitCode, 3) << "one of the two was not there: " << removed.err;
    EXPECT_NE(removed.err.find("removed " + std::to_string(byPath)), std::string::npos) << removed.err;
    EXPECT_NE(removed.err.find("no song 999"), std::string::npos) << removed.err;

    const testkit::ChildResult dry = run({"prune", "--db", db_, "--dry-run"});
    // The fixture's own song, /m/a, is gone as well.
    EXPECT_NE(dry.err.find("would remove 2, kept 1"), std::string::npos) << dry.err;
    const testkit::ChildResult pruned = run({"prune", "--db", db_});
    EXPECT_EQ(pruned.exitCode, 0);
    EXPECT_NE(pruned.err.find("removed " + std::to_string(goneId)), std::string::npos) << pruned.err;
    list = run({"list", "--db", db_});
    EXPECT_NE(list.out.find("\tKept\t"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\tGone\t"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("\tNamed\t"), std::string::npos) << list.out;
}

// The default number of workers is that of the processors the process may run on.
TEST_F(ServiceOperationTest, WorkersFollowTheAffinityMask) {
    if (!testkit::ProgramInPath("taskset")) GTEST_SKIP() << "no taskset";
    ChildProcess server;
    ASSERT_TRUE(Start(server, {"--db", db_}, {}, {"taskset", "-c", "0"})) << Log();
    EXPECT_NE(Log().find("with 1 workers"), std::string::npos) << Log();
    EXPECT_EQ(Stop(server), 0);
}

}  // namespace
}  // namespace lumoreco::server
