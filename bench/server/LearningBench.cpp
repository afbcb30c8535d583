#include "LearningBench.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "LoopbackClient.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;

std::string WordList(const std::vector<uint32_t>& words) {
    std::string list;
    for (size_t k = 0; k < words.size(); ++k) {
        char word[16];
        std::snprintf(word, sizeof word, "%x", words[k]);
        if (k > 0) list += "%2C";
        list += word;
    }
    return list;
}

bool Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

int64_t CountRows(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
        n = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

// The catalogue in the layout of schema 3, which builds from before the catalogue identity and
// the network of a claim read; the songs and their fingerprints are the same.
bool BackToSchema3(const std::string& path) {
    return Exec(
        path,
        "DROP TRIGGER IF EXISTS fingerprints_digest_added; DROP TRIGGER IF EXISTS "
        "fingerprints_digest_removed;"
        "DROP TRIGGER IF EXISTS fingerprints_digest_changed; DROP TRIGGER IF EXISTS "
        "fingerprints_digest_given;"
        "DROP TRIGGER IF EXISTS fingerprints_digest_kept; ALTER TABLE fingerprints DROP COLUMN digest;"
        "DELETE FROM counters WHERE name IN ('identity', 'digest');"
        "DROP INDEX learned_claims_by_network; ALTER TABLE learned_claims DROP COLUMN network;"
        "ALTER TABLE signatures DROP COLUMN networks; PRAGMA user_version=3;");
}

struct Run {
    std::vector<double> latenciesMs;
    size_t failed = 0;
    size_t found = 0;  // code-1 answer lines
    size_t lines = 0;
    double seconds = 0;

    void Add(const Run& r) {
        latenciesMs.insert(latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        failed += r.failed;
        found += r.found;
        lines += r.lines;
        seconds += r.seconds;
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

class FirstRuns {
public:
    FirstRuns(const LearningOptions& o) : o_(o) {
        std::mt19937_64 rng(41);
        for (size_t k = 0; k < o.songs; ++k) {
            std::mt19937_64 songRng(0x5EED0000ULL + k);
            auto words = RandomWalkFingerprint(songRng, 947);
            words.resize(256);
            // A re-encode: a few bits of every word differ.
            for (auto& w : words) w ^= (1u << (rng() % 32)) | (1u << (rng() % 32));
            known_.push_back(WordList(words));
        }
        for (size_t k = 0; k < 200; ++k) unknown_.push_back(WordList(RandomWalkFingerprint(rng, 256)));
    }

    // A first run's request: fresh signatures, most of them of catalogue songs' copies.
    std::string Request(std::mt19937_64& rng, uint32_t& nextSig) const {
        std::string text;
        for (size_t l = 0; l < o_.linesPerRequest; ++l) {
            const bool known = std::uniform_real_distribution<double>(0, 1)(rng) < o_.knownShare;
            const std::string& words =
                known ? known_[rng() % known_.size()] : unknown_[rng() % unknown_.size()];
            char head[160];
            std::snprintf(head, sizeof head,
                          "1bench,1,0%%09meta=T|A|B|240|192|4000000||f.ogg%%09sig=%x%%2C1%%09fp=", nextSig++);
            text += head + words + "%0D%0A";
        }
        return Post(server::EncodeAnswerText(text));
    }

private:
    const LearningOptions& o_;
    std::vector<std::string> known_;
    std::vector<std::string> unknown_;
};

Run Measure(int port, const LearningOptions& o, const FirstRuns& requests, uint32_t sigBase) {
    std::vector<Run> perClient(o.clients);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    for (size_t c = 0; c < o.clients; ++c) {
        threads.emplace_back([&, c] {
            std::mt19937_64 rng(sigBase + c);
            // Each client's signatures are its own and never repeat: every file is new.
            uint32_t nextSig = sigBase + static_cast<uint32_t>(c) * 0x100000u;
            // A user of its own: a /24 of its own, so that the claims count as many networks'.
            LoopbackClient client(port, "127.6." + std::to_string(c % 250) + ".1",
                                  std::chrono::milliseconds(20000));
            Run& r = perClient[c];
            std::string body;
            while (Clock::now() < end) {
                const std::string request = requests.Request(rng, nextSig);
                const auto a = Clock::now();
                const int status = client.Request(request, &body);
                r.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                if (status != 200) {
                    ++r.failed;
                    continue;
                }
                for (const std::string& line : AnswerLines(body)) {
                    ++r.lines;
                    if (!line.empty() && line[0] == '1') ++r.found;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    Run all;
    for (const Run& r : perClient) all.Add(r);
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return all;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " / " + five;
}

}  // namespace

bool RunLearningBench(const LearningOptions& o, std::ostream& out) {
    using namespace lumoreco::server;
    std::filesystem::create_directories(o.workDir);
    const std::string made = o.workDir + "/learning-made.db";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(made + suffix);
    {
        auto store = OpenCatalogue(made, OpenMode::CreateIfMissing);
        for (size_t k = 0; k < o.songs; ++k) {
            SongInput song;
            song.fields.path = "/bench/" + std::to_string(k);
            song.fields.title = "Song " + std::to_string(k);
            song.hasSignature = true;
            song.sig1 = static_cast<uint32_t>(0x10000 + k);
            song.sig2 = 0xabc;
            std::mt19937_64 songRng(0x5EED0000ULL + k);
            song.fingerprint = RandomWalkFingerprint(songRng, 947);
            song.fingerprintSeconds = 120;
            store->PutSong(song, nullptr);
        }
    }
    struct Served {
        std::string name;
        std::string program;
        std::string db;
        testkit::ChildProcess process;
        int port = 0;
        Run run;
    };
    std::vector<std::unique_ptr<Served>> servers;
    const auto add = [&](const std::string& name, const std::string& program, bool older) {
        auto s = std::make_unique<Served>();
        s->name = name;
        s->program = program;
        s->db = o.workDir + "/learning-" + name + ".db";
        for (const char* suffix : {"", "-wal", "-shm", ".index"}) std::filesystem::remove(s->db + suffix);
        std::filesystem::copy_file(made, s->db);
        if (older && !BackToSchema3(s->db)) return false;
        s->port = StartServe(
            s->process,
            {program, "serve", "--db", s->db, "--listen", "127.0.0.1:0", "--port-file", s->db + ".port"},
            s->db + ".port", s->db + ".log");
        if (s->port == 0) {
            out << name << ": the server did not start; see " << s->db << ".log\n";
            return false;
        }
        servers.push_back(std::move(s));
        return true;
    };
    if (!o.baselineServer.empty() && !add("baseline", o.baselineServer, true)) return false;
    if (!add("this build", o.server, false)) return false;

    const FirstRuns requests(o);
    const std::string loadBefore = LoadAverage();
    // Warm-up, not reported.
    for (auto& s : servers) {
        LearningOptions warm = o;
        warm.seconds = 1;
        Measure(s->port, warm, requests, 0x40000000u);
    }
    uint32_t sigBase = 0x01000000u;
    for (size_t round = 0; round < o.rounds; ++round) {
        // The order alternates, so that neither build always runs after the other.
        for (size_t k = 0; k < servers.size(); ++k) {
            Served& s = *servers[(k + round) % servers.size()];
            s.run.Add(Measure(s.port, o, requests, sigBase));
            sigBase += 0x01000000u;
        }
    }
    for (auto& s : servers) s->process.Stop();

    out << "## A first run's requests (" << o.linesPerRequest << " fingerprint lines of new files, "
        << static_cast<int>(o.knownShare * 100) << "% of them catalogue songs' copies), " << o.clients
        << " connections from as many addresses, " << o.songs << " songs; " << o.rounds << " rounds of "
        << o.seconds << " s a build, alternating; load average " << loadBefore << " before, " << LoadAverage()
        << " after)\n\n";
    BenchTable table({"build", "requests/s", "lines/s", "p50 ms", "p99 ms", "failed", "lines found",
                      "claims in the catalogue after the stop"});
    for (auto& s : servers) {
        const int64_t claims = CountRows(s->db, "SELECT count(*) FROM learned_claims");
        table.Row({s->name, Fixed(s->run.PerSecond(), 1),
                   Fixed(static_cast<double>(s->run.lines) / std::max(1e-9, s->run.seconds), 0),
                   Fixed(s->run.Percentile(0.5), 1), Fixed(s->run.Percentile(0.99), 1),
                   std::to_string(s->run.failed),
                   std::to_string(s->run.found) + " of " + std::to_string(s->run.lines),
                   std::to_string(claims)});
    }
    table.Print(out);
    if (servers.size() == 2) {
        out << "\nrequests/s, this build against the baseline: "
            << Fixed(servers[1]->run.PerSecond() / std::max(1e-9, servers[0]->run.PerSecond()), 1) << "\n";
    }
    return true;
}

}  // namespace lumoreco::bench
