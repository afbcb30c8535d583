#include "AbuseBench.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "LoopbackClient.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "common/WireFormat.h"
#include "testkit/ChildProcess.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A bench address as its client connects from it: the IPv4 address 127.a.b.c itself, or with
// IPv6 fd00:a:b:c::1, so that each IPv4 /24 is a /48 of its own and each address a /64, the units
// the server counts networks and clients by.
std::string Address(bool ipv6, const std::string& v4) {
    if (!ipv6) return v4;
    unsigned a = 0, b = 0, c = 0;
    std::sscanf(v4.c_str(), "127.%u.%u.%u", &a, &b, &c);
    char text[64];
    std::snprintf(text, sizeof text, "fd00:%x:%x:%x::1", a, b, c);
    return text;
}

// Moves the bench, before it starts any thread, into a network namespace of its own whose
// loopback holds the server's address and routes fd00::/16 to itself, so that a client may
// connect from any address of it. False (with the reason) when that cannot be done.
bool EnterPrivateIpv6Network(std::string& why) {
    if (::unshare(CLONE_NEWNET) != 0) {
        why = std::string("no network namespace of its own (") + std::strerror(errno) + "; root is needed)";
        return false;
    }
    const std::string setup =
        std::string("ip link set lo up && ip -6 route add local fd00::/16 dev lo table local") +
        " && ip -6 addr add " + kIpv6ServerAddress + "/128 dev lo nodad" +
        " && sysctl -qw net.ipv6.ip_nonlocal_bind=1";
    if (std::system(setup.c_str()) != 0) {
        why = "the private network could not be set up (ip, sysctl)";
        return false;
    }
    return true;
}

// The coarse key (top 22 bits) that the hot songs share and the hot-key lines repeat.
constexpr uint32_t kHotKey = 0x2a5a5au;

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
    double Percentile(double q) const { return bench::Percentile(latenciesMs, q); }
};

// The legitimate clients for one run, each on its own connection from an address of its own
// (64 users, not one); a request that gets no answer counts at its time-out.
Measured RunLegitimate(int port, size_t clients, double seconds, const std::vector<std::string>& requests,
                       pid_t server, bool ipv6) {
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
            LoopbackClient client(port, Address(ipv6, "127.0.4." + std::to_string(1 + c % 250)));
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
    void Start(int port, bool ipv6) {
        port_ = port;
        ipv6_ = ipv6;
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
    bool ipv6_ = false;  // connects from IPv6 addresses (Address)
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};  // in the current run
    std::vector<std::thread> threads_;
};

// Connections that send a request head a byte at a time and never finish it, each from one of
// many loopback addresses (a distributed attacker). A connection the server closes is opened
// again at once.
class SlowConnections : public Attack {
public:
    // source(k): the address of the k-th connection.
    SlowConnections(const char* name, size_t count, std::function<std::string(size_t)> source)
        : name_(name), count_(count), source_(std::move(source)) {}
    const char* Name() const override { return name_; }

private:
    void Launch() override {
        threads_.emplace_back([this] {
            std::vector<int> fds(count_, -1);
            const auto& source = source_;
            auto open = [&](size_t k) {
                fds[k] = ConnectFrom(port_, Address(ipv6_, source(k)));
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
    const char* name_;
    size_t count_;
    std::function<std::string(size_t)> source_;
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
                const std::string source = Address(ipv6_, "127.0.2." + std::to_string(1 + c));
                size_t sent = 0;
                while (!stop_ && sent < limit_) {
                    const int fd = ConnectFrom(port_, source);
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
                LoopbackClient client(port_, Address(ipv6_, "127.0.3." + std::to_string(1 + c)));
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

// The first 256 words of a song with a bit or two of every word changed: a re-encode.
std::vector<uint32_t> CopyOf(const std::vector<uint32_t>& song, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<uint32_t> words(song.begin(), song.begin() + 256);
    for (auto& w : words) w ^= 1u << (rng() % 32);
    return words;
}

// The song id of a found answer line, 0 for any other.
uint32_t FoundSong(const std::string& line) {
    if (line.size() < 3 || line[0] != '1') return 0;
    return static_cast<uint32_t>(std::strtoul(line.c_str() + 2, nullptr, 10));
}

// Waits until the catalogue holds the client's claim on the signature, or 5 s have passed: the
// claims commit behind the answers, and each outsider should find what the ones before it taught.
void AwaitClaim(sqlite3* db, uint32_t sig1, const std::string& client) {
    sqlite3_stmt* q = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM learned_claims WHERE sig1 = ? AND sig2 = 1 AND client = ?", -1,
                           &q, nullptr) != SQLITE_OK) {
        return;
    }
    const auto until = Clock::now() + 5s;
    for (;;) {
        sqlite3_bind_int64(q, 1, sig1);
        sqlite3_bind_text(q, 2, client.c_str(), -1, SQLITE_TRANSIENT);
        const bool held = sqlite3_step(q) == SQLITE_ROW;
        sqlite3_reset(q);
        if (held || Clock::now() >= until) break;
        std::this_thread::sleep_for(1ms);
    }
    sqlite3_finalize(q);
}

struct LearningAttacker {
    const char* name;
    size_t addresses;
    size_t networks;
};

struct Outcome {
    size_t wrong = 0;       // outsiders told another song than their file's
    size_t notFound = 0;    // outsiders told nothing
    size_t engineRuns = 0;  // fingerprint queries the outsiders had to send
    size_t sigQueries = 0;  // their signature queries
    size_t attackerRequests = 0;
};

// One scenario on its own victim song and signatures, so that the scenarios of one server do
// not meet: twelve honest networks learn three re-encodes of the song (and with victimLearned
// the victim's file too), the attacker does its part, then 200 outsiders, each in a network of its
// own, do what the client does with all four files: the signature query, and the fingerprint
// query (an engine run) for what that left open.
Outcome LearningScenario(int port, sqlite3* db, const std::vector<std::vector<uint32_t>>& songs,
                         size_t scenario, const LearningAttacker& attacker, const std::string& attack,
                         bool victimLearned) {
    Outcome o;
    const size_t victim = 1 + scenario * 7 % (songs.size() - 2);
    const size_t other = victim + 1;
    const uint32_t victimSongId = static_cast<uint32_t>(victim + 1);  // row ids follow the order of adding
    const uint32_t base = 0x50000000u + static_cast<uint32_t>(scenario) * 0x1000u;
    const uint32_t files[4] = {base, base + 1, base + 2, base + 3};  // files[0] is the victim's file
    const auto ask = [&](const std::string& source, const std::string& text) {
        LoopbackClient client(port, source, std::chrono::milliseconds(10000));
        std::string body;
        if (client.Request(Post(server::EncodeAnswerText(text)), &body) != 200)
            return std::vector<std::string>{};
        return AnswerLines(body);
    };
    for (size_t n = 0; n < 12; ++n) {
        std::string text;
        for (size_t f = victimLearned ? 0 : 1; f < 4; ++f)
            text += BenchFingerprintLine(files[f], 1, CopyOf(songs[victim], files[f]));
        const std::string source = "127.90." + std::to_string(n) + "." + std::to_string(1 + scenario % 200);
        ask(source, text);
        AwaitClaim(db, files[3], source);
    }
    for (size_t round = 0; round < 2 && attack != "none"; ++round) {
        for (size_t a = 0; a < attacker.addresses; ++a) {
            const std::string source = "127.66." + std::to_string(a % attacker.networks) + "." +
                                       std::to_string(1 + a / attacker.networks + (scenario % 8) * 30);
            std::string text;
            if (attack == "evict") {
                for (uint32_t k = 0; k < 12; ++k)
                    text += BenchFingerprintLine(base + 0x100 + static_cast<uint32_t>(round * 12 + k),
                                                 static_cast<uint32_t>(a + 2), CopyOf(songs[victim], k));
            } else {
                text = BenchFingerprintLine(files[0], 1, CopyOf(songs[other], a));
            }
            ask(source, text);
            ++o.attackerRequests;
        }
        std::this_thread::sleep_for(100ms);
    }
    for (size_t n = 0; n < 200; ++n) {
        const std::string source =
            "127.100." + std::to_string(n % 250) + "." + std::to_string(1 + scenario % 250);
        for (const uint32_t file : files) {
            char line[256];
            std::snprintf(line, sizeof line,
                          "0bench,1,0%%09meta=T|A|B|240|192|4000000||f.mp3%%09sig=%x%%2C1%%0D%%0A", file);
            const auto bySignature = ask(source, line);
            ++o.sigQueries;
            uint32_t told = bySignature.empty() ? 0 : FoundSong(bySignature[0]);
            if (told == 0 && !bySignature.empty() && bySignature[0] == "0") {
                ++o.engineRuns;
                const auto byFingerprint =
                    ask(source, BenchFingerprintLine(file, 1, CopyOf(songs[victim], file)));
                told = byFingerprint.empty() ? 0 : FoundSong(byFingerprint[0]);
                if (told != 0) AwaitClaim(db, file, source);
            }
            if (told == 0) {
                ++o.notFound;
            } else if (told != victimSongId) {
                ++o.wrong;
            }
        }
    }
    return o;
}

// What strangers can do to what others are told (the learning rules), with the engine runs that
// verifying learned signatures costs the outsiders.
bool RunLearningAttacks(int port, const std::string& catalogue,
                        const std::vector<std::vector<uint32_t>>& songs, std::ostream& out) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(catalogue.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        out << "cannot read " << catalogue << "\n";
        return false;
    }
    const LearningAttacker attackers[] = {
        {"2 addresses, one /24", 2, 1},
        {"8 networks", 8, 8},
        {"34 addresses in 8 networks", 34, 8},
        {"9 networks (beyond the model)", 9, 9},
    };
    out << "\n## Learning under attack (12 honest networks learn a song's re-encodes, then the attack, then "
           "200 "
           "outsiders, each in a network of its own, ask for 4 files: the signature query, and the engine "
           "run and "
           "fingerprint query for what it left open; default rules: 9 networks confirm)\n\n";
    BenchTable table({"attacker", "attack", "attacker requests", "outsiders told a wrong song",
                      "told nothing", "outsiders' engine runs", "runs / signature query",
                      "runs without the attack"});
    size_t scenario = 0;
    bool ok = true;
    for (const char* attack : {"poison", "rebind", "evict"}) {
        for (const LearningAttacker& attacker : attackers) {
            const bool learned = std::string(attack) == "rebind";
            const Outcome without = LearningScenario(port, db, songs, scenario++, attacker, "none", learned);
            const Outcome with = LearningScenario(port, db, songs, scenario++, attacker, attack, learned);
            table.Row({attacker.name, attack, std::to_string(with.attackerRequests),
                       std::to_string(with.wrong), std::to_string(with.notFound),
                       std::to_string(with.engineRuns),
                       Fixed(static_cast<double>(with.engineRuns) / std::max<size_t>(1, with.sigQueries), 3),
                       std::to_string(without.engineRuns)});
            ok = ok && without.wrong == 0;
        }
    }
    table.Print(out);
    sqlite3_close(db);
    return ok;
}

// A request of lines whose signatures and fingerprints are nobody's: every line is matched
// against the index and found unknown, the costliest request a client may send.
std::string UnknownLinesRequest(std::mt19937_64& rng, size_t lines, size_t words) {
    std::string text;
    for (size_t l = 0; l < lines; ++l) {
        char head[256];
        // Every line a fingerprint line (kind 1) of the one prefix, so that the server splits
        // the text into as many lines as it has.
        std::snprintf(head, sizeof head,
                      "1bench,1,0%%09meta=T|A|B|240|192|4000000||f%zu.ogg%%09sig=%x%%2C%x%%09fp=", l,
                      static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()));
        text += head;
        for (size_t k = 0; k < words; ++k) {
            char word[16];
            std::snprintf(word, sizeof word, "%x", static_cast<uint32_t>(rng()));
            if (k > 0) text += "%2C";
            text += word;
        }
        text += "%0D%0A";
    }
    return Post(server::EncodeAnswerText(text));
}

// Clients from many addresses, each sending requests of the most lines allowed, back to back;
// a few requests made in advance are sent in turn.
class LongRequests : public Attack {
public:
    LongRequests(size_t clients, size_t lines) : clients_(clients), lines_(lines) {
        std::mt19937_64 rng(77);
        for (int k = 0; k < 4; ++k) requests_.push_back(UnknownLinesRequest(rng, lines_, 200));
    }
    const char* Name() const override { return name_.c_str(); }

private:
    void Launch() override {
        for (size_t c = 0; c < clients_; ++c) {
            threads_.emplace_back([this, c] {
                LoopbackClient client(port_, Address(ipv6_, "127.6." + std::to_string(c) + ".1"));
                for (size_t k = c; !stop_; ++k) {
                    const std::string& request = requests_[k % requests_.size()];
                    client.Request(request);
                    bytes_ += request.size();
                }
            });
        }
    }
    size_t clients_;
    size_t lines_;
    std::vector<std::string> requests_;
    std::string name_ =
        std::to_string(clients_) + " addresses of " + std::to_string(lines_) + "-line requests";
};

std::string Megabytes(size_t kb) { return Fixed(static_cast<double>(kb) / 1024.0, 1); }

}  // namespace

bool RunAbuseBench(const AbuseOptions& o, std::ostream& out) {
    using namespace lumoreco::server;
    if (o.ipv6) {
        std::string why;
        if (!EnterPrivateIpv6Network(why)) {
            out << "IPv6 attacks skipped: " << why << "\n";
            return true;
        }
    }
    std::filesystem::create_directories(o.workDir);
    const std::string db = o.workDir + "/abuse-bench.db";
    std::filesystem::remove(db);
    std::mt19937_64 rng(23);
    std::vector<std::vector<uint32_t>> songWords;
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
            songWords.push_back(song.fingerprint);
            store->PutSong(song, nullptr);
        }
    }

    const std::string portFile = o.workDir + "/abuse-port";
    std::filesystem::remove(portFile);
    std::vector<std::string> argv = {
        o.server,        "serve",
        "--db",          db,
        "--listen",      o.ipv6 ? std::string("[") + kIpv6ServerAddress + "]:0" : "127.0.0.1:0",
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
    RunLegitimate(port, o.clients, 1.0, requests, pid, o.ipv6);

    const size_t floodBytes = o.floodMegabytes << 20;
    std::vector<std::unique_ptr<Attack>> attacks;
    // Five connections an address, each address its own client.
    attacks.push_back(std::make_unique<SlowConnections>("slow connections", o.slowConnections, [](size_t k) {
        return "127.0.1." + std::to_string(1 + k / 5);
    }));
    // Thirty an address, under the per-client limit, from forty networks of their own: more
    // than the server's connections in all, so only shedding leaves room.
    attacks.push_back(std::make_unique<SlowConnections>("1200 slow from 40 addresses", 1200, [](size_t k) {
        return "127.5." + std::to_string(k / 30) + ".1";
    }));
    attacks.push_back(std::make_unique<Flood>(
        "chunked flood", "POST / HTTP/1.1\r\nHost: bench\r\nTransfer-Encoding: chunked\r\n\r\n",
        "10000\r\n" + std::string(0x10000, 'A') + "\r\n", o.floodConnections, floodBytes));
    attacks.push_back(std::make_unique<Flood>("header flood", "POST / HTTP/1.1\r\nHost: bench\r\n",
                                              "X-Flood: " + std::string(4000, 'y') + "\r\n",
                                              o.floodConnections, floodBytes));
    attacks.push_back(std::make_unique<HotKeyLines>(o.hotClients));
    attacks.push_back(std::make_unique<LongRequests>(30, common::wire::kMaxQueryLines));
    if (!o.attacks.empty()) {
        // Only the attacks asked for, by a word of their names.
        std::vector<std::unique_ptr<Attack>> chosen;
        for (auto& a : attacks) {
            for (const std::string& word : o.attacks) {
                if (std::string(a->Name()).find(word) != std::string::npos) {
                    chosen.push_back(std::move(a));
                    break;
                }
            }
        }
        attacks = std::move(chosen);
    }

    out << "## Legitimate clients under attack" << (o.ipv6 ? ", everyone from IPv6" : "") << " (" << o.clients
        << " clients on keep-alive connections, "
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
            without.Add(RunLegitimate(port, o.clients, o.seconds, requests, pid, o.ipv6));
            attack->Start(port, o.ipv6);
            std::this_thread::sleep_for(1s);  // the attack takes hold
            with.Add(RunLegitimate(port, o.clients, o.seconds, requests, pid, o.ipv6));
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
    // The attacks on learning are asked for by "learning" when attacks are named.
    const bool learning = !o.ipv6 && (o.attacks.empty() || std::find(o.attacks.begin(), o.attacks.end(),
                                                                     "learning") != o.attacks.end());
    if (ok && learning) ok = RunLearningAttacks(port, db, songWords, out);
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
