#include "AbuseBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "protocol/WireCodec.h"
#include "testkit/ChildProcess.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The coarse key (top 22 bits) that the hot songs share and the hot-key lines repeat.
constexpr uint32_t kHotKey = 0x2a5a5au;
constexpr std::chrono::milliseconds kRequestTimeout{2000};

// A socket to 127.0.0.1:port from a loopback source address, with send and connect bounded.
int Connect(int port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{0, 300000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One keep-alive connection that sends whole requests and reads whole answers.
class Client {
public:
    Client(int port, std::string source) : port_(port), source_(std::move(source)) {}
    ~Client() { Close(); }

    // The answer's status, 0 when none came within the time-out.
    int Request(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) fd_ = Connect(port_, source_);
            if (fd_ < 0) return 0;
            if (SendAll(fd_, request)) {
                const int status = ReadAnswer();
                if (status != 0) return status;
            }
            Close();
            if (Clock::now() >= deadline_) return 0;
        }
        return 0;
    }

private:
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }

    bool Fill() {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[16384];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int ReadAnswer() {
        deadline_ = Clock::now() + kRequestTimeout;
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) return 0;
        }
        const int status = buffer_.size() > 12 ? std::atoi(buffer_.c_str() + 9) : 0;
        size_t length = 0;
        const size_t at = buffer_.find("Content-Length: ");
        if (at != std::string::npos && at < end)
            length = std::strtoul(buffer_.c_str() + at + 16, nullptr, 10);
        while (buffer_.size() < end + 4 + length) {
            if (!Fill()) return 0;
        }
        const bool closing = buffer_.substr(0, end).find("Connection: close") != std::string::npos;
        buffer_.erase(0, end + 4 + length);
        if (closing) Close();
        return status;
    }

    int port_;
    std::string source_;
    int fd_ = -1;
    std::string buffer_;
    Clock::time_point deadline_;
};

std::string Post(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: bench\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string SignatureRequest(uint32_t sig1, uint32_t sig2) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "0bench,1,0%%09meta=T|A|B|240|192|4000000||f.mp3%%09sig=%x%%2C%x%%0D%%0A", sig1, sig2);
    return Post(server::EncodeAnswerText(line));
}

std::string HotKeyRequest(std::mt19937_64& rng, size_t words) {
    std::string list;
    for (size_t k = 0; k < words; ++k) {
        char word[16];
        std::snprintf(word, sizeof word, "%x", (kHotKey << 10) | static_cast<uint32_t>(rng() & 0x3ff));
        if (k > 0) list += "%2C";
        list += word;
    }
    char head[256];
    std::snprintf(head, sizeof head, "1bench,1,0%%09meta=T|A|B|240|192|4000000||f.ogg%%09sig=%x%%2C1%%09fp=",
                  static_cast<uint32_t>(rng()));
    return Post(server::EncodeAnswerText(head + list + "%0D%0A"));
}

size_t ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// The legitimate clients' record over one or more runs.
struct Measured {
    std::vector<double> latenciesMs;
    size_t failed = 0;
    double seconds = 0;
    size_t peakRssKb = 0;

    void Add(const Measured& run) {
        latenciesMs.insert(latenciesMs.end(), run.latenciesMs.begin(), run.latenciesMs.end());
        failed += run.failed;
        seconds += run.seconds;
        peakRssKb = std::max(peakRssKb, run.peakRssKb);
    }
    double PerSecond() const {
        return static_cast<double>(latenciesMs.size() - failed) / std::max(1e-9, seconds);
    }
    double Percentile(double q) {
        if (latenciesMs.empty()) return 0;
        std::sort(latenciesMs.begin(), latenciesMs.end());
        return latenciesMs[std::min(latenciesMs.size() - 1, static_cast<size_t>(latenciesMs.size() * q))];
    }
};

// The legitimate clients for one run, each on its own connection from an address of its own
// (64 users, not one); a request that gets no answer counts at its time-out.
Measured RunLegitimate(int port, size_t clients, double seconds, const std::vector<std::string>& requests,
                       pid_t server) {
    std::atomic<bool> stop{false};
    std::atomic<size_t> peak{0};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), ResidentKilobytes(server));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<std::vector<double>> latencies(clients);
    std::vector<size_t> failures(clients, 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (size_t c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port, "127.0.4." + std::to_string(1 + c % 250));
            for (size_t k = c; Clock::now() < end; k += clients) {
                const auto a = Clock::now();
                const int status = client.Request(requests[k % requests.size()]);
                latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                if (status != 200) ++failures[c];
            }
        });
    }
    for (auto& t : threads) t.join();
    stop = true;
    sampler.join();
    Measured m;
    for (size_t c = 0; c < clients; ++c) {
        m.latenciesMs.insert(m.latenciesMs.end(), latencies[c].begin(), latencies[c].end());
        m.failed += failures[c];
    }
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peakRssKb = peak;
    return m;
}

// An attack runs on its own threads until stopped.
class Attack {
public:
    virtual ~Attack() = default;
    virtual const char* Name() const = 0;
    void Start(int port) {
        port_ = port;
        stop_ = false;
        bytes_ = 0;
        Launch();
    }
    void Stop() {
        stop_ = true;
        for (auto& t : threads_) t.join();
        threads_.clear();
    }
    size_t BytesSent() const { return bytes_; }

protected:
    virtual void Launch() = 0;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};  // in the current run
    std::vector<std::thread> threads_;
};

// Connections that send a request head a byte at a time and never finish it, each from one of
// many loopback addresses (a distributed attacker, five connections an address). A connection
// the server closes is opened again at once.
class SlowConnections : public Attack {
public:
    explicit SlowConnections(size_t count) : count_(count) {}
    const char* Name() const override { return "slow connections"; }

private:
    void Launch() override {
        threads_.emplace_back([this] {
            std::vector<int> fds(count_, -1);
            auto source = [](size_t k) { return "127.0.1." + std::to_string(1 + k / 5); };
            auto open = [&](size_t k) {
                fds[k] = Connect(port_, source(k));
                if (fds[k] >= 0 && !SendAll(fds[k], "POST / HTTP/1.1\r\nHost: bench\r\nX-Slow: ")) {
                    ::close(fds[k]);
                    fds[k] = -1;
                }
            };
            for (size_t k = 0; k < count_ && !stop_; ++k) open(k);
            // One byte on every connection each second.
            while (!stop_) {
                const auto round = Clock::now();
                for (size_t k = 0; k < count_ && !stop_; ++k) {
                    if (fds[k] < 0 || ::send(fds[k], "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        if (fds[k] >= 0) ::close(fds[k]);
                        open(k);
                    } else {
                        ++bytes_;
                    }
                }
                std::this_thread::sleep_until(round + 1s);
            }
            for (int fd : fds) {
                if (fd >= 0) ::close(fd);
            }
        });
    }
    size_t count_;
};

// Connections that send, as fast as the server takes it, an endless body or head: opened
// again when closed, each up to a bounded number of bytes in all.
class Flood : public Attack {
public:
    Flood(const char* name, std::string head, std::string piece, size_t connections, size_t limitBytes)
        : name_(name),
          head_(std::move(head)),
          piece_(std::move(piece)),
          connections_(connections),
          limit_(limitBytes) {}
    const char* Name() const override { return name_; }

private:
    void Launch() override {
        for (size_t c = 0; c < connections_; ++c) {
            threads_.emplace_back([this, c] {
                const std::string source = "127.0.2." + std::to_string(1 + c);
                size_t sent = 0;
                while (!stop_ && sent < limit_) {
                    const int fd = Connect(port_, source);
                    if (fd < 0) {
                        std::this_thread::sleep_for(10ms);
                        continue;
                    }
                    bool open = SendAll(fd, head_);
                    while (open && !stop_ && sent < limit_) {
                        const ssize_t n = ::send(fd, piece_.data(), piece_.size(), MSG_NOSIGNAL);
                        if (n > 0) {
                            sent += static_cast<size_t>(n);
                            bytes_ += static_cast<size_t>(n);
                        } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
                            open = false;
                        }
                    }
                    ::close(fd);
                }
            });
        }
    }
    const char* name_;
    std::string head_;
    std::string piece_;
    size_t connections_;
    size_t limit_;
};

// Clients that send fingerprint queries of hot-key lines back to back.
class HotKeyLines : public Attack {
public:
    explicit HotKeyLines(size_t clients) : clients_(clients) {}
    const char* Name() const override { return "hot-key lines"; }

private:
    void Launch() override {
        for (size_t c = 0; c < clients_; ++c) {
            threads_.emplace_back([this, c] {
                std::mt19937_64 rng(100 + c);
                Client client(port_, "127.0.3." + std::to_string(1 + c));
                while (!stop_) {
                    const std::string request = HotKeyRequest(rng, 4096);
                    client.Request(request);
                    bytes_ += request.size();
                }
            });
        }
    }
    size_t clients_;
};

std::string Megabytes(size_t kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1); }

}  // namespace

bool RunAbuseBench(const AbuseOptions& o, std::ostream& out) {
    using namespace lumoreco::server;
    std::filesystem::create_directories(o.workDir);
    const std::string db = o.workDir + "/abuse-bench.db";
    std::filesystem::remove(db);
    std::mt19937_64 rng(23);
    {
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        for (size_t k = 0; k < o.songs; ++k) {
            SongInput song;
            song.fields.path = "/bench/" + std::to_string(k);
            song.fields.title = "Song " + std::to_string(k);
            song.fields.artist = "Artist";
            song.hasSignature = true;
            song.sig1 = static_cast<uint32_t>(0x10000 + k);
            song.sig2 = 0xabc;
            song.fingerprint = RandomWalkFingerprint(rng, 947);
            // A tenth of the songs hold a passage whose words share one coarse key, like a held
            // tone: the key that hot-key lines repeat has thousands of postings.
            if (k % 10 == 0) {
                for (size_t w = 100; w < 140; ++w) {
                    song.fingerprint[w] = (kHotKey << 10) | static_cast<uint32_t>(rng() & 0x3ff);
                }
            }
            song.fingerprintSeconds = 120;
            store->PutSong(song, nullptr);
        }
    }

    const std::string portFile = o.workDir + "/abuse-port";
    std::filesystem::remove(portFile);
    std::vector<std::string> argv = {o.server,        "serve",
                                     "--db",          db,
                                     "--listen",      "127.0.0.1:0",
                                     "--port-file",   portFile,
                                     "--threads",     std::to_string(o.serverThreads),
                                     "--unknown-ttl", "0"};
    argv.insert(argv.end(), o.serverArgs.begin(), o.serverArgs.end());
    testkit::ChildOptions childOptions;
    childOptions.stderrFile = o.workDir + "/abuse-server.log";
    testkit::ChildProcess server;
    if (!server.Start(argv, childOptions)) return false;
    int port = 0;
    for (int k = 0; k < 200 && port == 0; ++k) {
        std::this_thread::sleep_for(50ms);
        std::ifstream in(portFile);
        in >> port;
    }
    if (port == 0) {
        out << "the server did not start; see " << childOptions.stderrFile << "\n";
        return false;
    }
    std::this_thread::sleep_for(300ms);
    const pid_t pid = server.Pid();
    const size_t idleKb = ResidentKilobytes(pid);

    std::vector<std::string> requests;
    for (size_t k = 0; k < o.songs; ++k)
        requests.push_back(SignatureRequest(static_cast<uint32_t>(0x10000 + k), 0xabc));
    // A first run warms the server up; it is not reported.
    RunLegitimate(port, o.clients, 1.0, requests, pid);

    const size_t floodBytes = o.floodMegabytes << 20;
    std::vector<std::unique_ptr<Attack>> attacks;
    attacks.push_back(std::make_unique<SlowConnections>(o.slowConnections));
    attacks.push_back(std::make_unique<Flood>(
        "chunked flood", "POST / HTTP/1.1\r\nHost: bench\r\nTransfer-Encoding: chunked\r\n\r\n",
        "10000\r\n" + std::string(0x10000, 'A') + "\r\n", o.floodConnections, floodBytes));
    attacks.push_back(std::make_unique<Flood>("header flood", "POST / HTTP/1.1\r\nHost: bench\r\n",
                                              "X-Flood: " + std::string(4000, 'y') + "\r\n",
                                              o.floodConnections, floodBytes));
    attacks.push_back(std::make_unique<HotKeyLines>(o.hotClients));

    out << "## Legitimate clients under attack (" << o.clients << " clients on keep-alive connections, "
        << "one signature line a request, " << o.songs << " songs, server with " << o.serverThreads
        << " answering threads; each attack in " << o.rounds << " rounds of " << o.seconds
        << " s, each beside a run without it)\n\n";
    BenchTable table({"attack", "req/s without", "req/s with", "ratio", "p99 ms without", "p99 ms with",
                      "failed without / with", "attack MB sent", "RSS MB peak with", "RSS / idle"});
    bool ok = true;
    for (auto& attack : attacks) {
        Measured without;
        Measured with;
        size_t sent = 0;
        for (size_t round = 0; round < o.rounds && ok; ++round) {
            without.Add(RunLegitimate(port, o.clients, o.seconds, requests, pid));
            attack->Start(port);
            std::this_thread::sleep_for(1s);  // the attack takes hold
            with.Add(RunLegitimate(port, o.clients, o.seconds, requests, pid));
            attack->Stop();
            sent += attack->BytesSent();
            std::this_thread::sleep_for(500ms);  // the server sheds what is left of the attack
            ok = server.Running();
        }
        table.Row(
            {attack->Name(), Fixed(without.PerSecond(), 0), Fixed(with.PerSecond(), 0),
             Fixed(with.PerSecond() / std::max(1.0, without.PerSecond()), 2),
             Fixed(without.Percentile(0.99), 2), Fixed(with.Percentile(0.99), 2),
             std::to_string(without.failed) + " / " + std::to_string(with.failed),
             Fixed(static_cast<double>(sent) / 1048576.0, 0), Megabytes(with.peakRssKb),
             Fixed(static_cast<double>(with.peakRssKb) / static_cast<double>(std::max<size_t>(1, idleKb)),
                   2)});
        if (!ok) break;
    }
    table.Print(out);
    out << "\nServer RSS idle (catalogue loaded, before any request): " << Megabytes(idleKb)
        << " MB; after the runs: " << Megabytes(ResidentKilobytes(pid)) << " MB.\n";
    if (!server.Running()) {
        out << "the server died; see " << childOptions.stderrFile << "\n";
        ok = false;
    }
    server.Stop();
    return ok;
}

}  // namespace lumoreco::bench
