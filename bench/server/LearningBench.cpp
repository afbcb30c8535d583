/*
 * Runs one or two server programs as child processes on copies of one synthetic catalogue and
 * loads them over the loopback with mixes of requests. The catalogue is written once and copied
 * for each server; then, for each mix, Measure drives the servers in turn with client threads that
 * share one read-only Requests, and the results add up over the rounds. Songs are made again from
 * a seed based on their number, so catalogue, queries and the in-process matcher agree without
 * passing words around. Processor time and dropped claims are read while the servers run, stored
 * claims after they have stopped.
 */
#include "LearningBench.h"

#include <sched.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "LoopbackClient.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "matching/FingerprintIndex.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Writes the words in hexadecimal with the comma already percent-encoded, because the list goes
// into a line whose other separators are encoded too: 0x1f and 0xa become 1f%2Ca.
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

// Runs all statements of the text in order and stops at the first that fails; those before it stay
// in effect unless the text opens a transaction itself.
bool Exec(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite may hand out a handle even when opening fails, so it is closed on both paths; closing
    // null does nothing.
    sqlite3_close(db);
    return ok;
}

// Returns the first column of the first row, or -1 when the query could not be run, which no count
// can be.
int64_t CountRows(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    int64_t n = -1;
    sqlite3_stmt* q = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW) {
        n = sqlite3_column_int64(q, 0);
    }
    // The statement has to go before the connection, as sqlite3_close refuses while one is left.
    // Finalizing null does nothing.
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
}

// The catalogue in the layout of schema 3, which builds from before the catalogue identity and
// the network of a claim read; the songs and their fingerprints are the same.
bool BackToSchema3(const std::string& path) {
    // Triggers and the index are dropped before the columns they use, since SQLite refuses to drop
    // a column that is still referred to. The version number comes last, so the file calls itself
    // schema 3 just when all the steps before it worked. No server may have the file open
    // meanwhile.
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

// Serves three levels: one client's share, one measured run, and the sum of a server's rounds.
struct Run {
    // One entry for each request sent, failed ones included, so its size is also the number of
    // requests.
    std::vector<double> latenciesMs;
    size_t failed = 0;
    size_t found = 0;  // code-1 answer lines
    size_t lines = 0;
    double seconds = 0;
    double serverCpuSeconds = 0;  // the server's processor time during the runs

    void Add(const Run& r) {
        latenciesMs.insert(latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        failed += r.failed;
        found += r.found;
        lines += r.lines;
        // Summing times is right for rounds that follow one another. For clients that ran side by
        // side Measure puts the wall-clock time in afterwards.
        seconds += r.seconds;
        serverCpuSeconds += r.serverCpuSeconds;
    }
    double PerSecond() const {
        // Failed requests do not count as throughput, though their times stay in the percentiles.
        // The tiny floor keeps a run without any time from dividing by zero.
        return static_cast<double>(latenciesMs.size() - failed) / std::max(1e-9, seconds);
    }
    double Percentile(double q) const { return bench::Percentile(latenciesMs, q); }
};

// The requests of one mix (LearningOptions::mixes).
class Requests {
public:
    // The fixed seed gives every mix the same fingerprints. Only a reference to the options is
    // kept, so they must outlive this object.
    Requests(const LearningOptions& o, std::string mix) : o_(o), mix_(std::move(mix)) {
        std::mt19937_64 rng(41);
        for (size_t k = 0; k < o.songs; ++k) {
            // The same seed formula as for the catalogue, which makes these the words of song k.
            // The query is their first 256 of 947, with one or two bits flipped in each word: two
            // positions are drawn and may coincide, so the error rate lies between 1/32 and 2/32.
            std::mt19937_64 songRng(0x5EED0000ULL + k);
            auto words = RandomWalkFingerprint(songRng, 947);
            words.resize(256);
            // A re-encode: a few bits of every word differ.
            for (auto& w : words) w ^= (1u << (rng() % 32)) | (1u << (rng() % 32));
            knownWords_.push_back(words);
            known_.push_back(WordList(words));
        }
        // Drawn from the running generator and never put into the catalogue. Requests pick among
        // these 200 again and again; it is the signature that makes each line a new file.
        for (size_t k = 0; k < 200; ++k) {
            unknownWords_.push_back(RandomWalkFingerprint(rng, 256));
            unknown_.push_back(WordList(unknownWords_.back()));
        }
    }

    const std::string& Mix() const { return mix_; }

    // One request of the mix, its fingerprints' words in *words (none for signature lines).
    std::string Request(std::mt19937_64& rng, uint32_t& nextSig,
                        std::vector<const std::vector<uint32_t>*>* words = nullptr) const {
        // Changes nothing but the caller's generator and counter, which lets all client threads
        // use one object without a lock.
        std::string text;
        for (size_t l = 0; l < o_.linesPerRequest; ++l) {
            char head[160];
            if (mix_ == "known") {
                // A file identified before: its signature is the catalogue's (as ingested).
                std::snprintf(head, sizeof head,
                              "0bench,1,0%%09meta=T|A|B|240|192|4000000||f.ogg%%09sig=%x%%2Cabc",
                              static_cast<unsigned>(0x10000 + rng() % o_.songs));
                text += std::string(head) + "%0D%0A";
                continue;
            }
            // The random number is drawn for first-run alone. A mix that is neither known nor
            // first-run asks for unknown fingerprints only.
            const bool known =
                mix_ == "first-run" && std::uniform_real_distribution<double>(0, 1)(rng) < o_.knownShare;
            const size_t pick = known ? rng() % known_.size() : rng() % unknown_.size();
            // The pointers lead into this object's vectors and hold as long as it lives.
            if (words != nullptr) words->push_back(known ? &knownWords_[pick] : &unknownWords_[pick]);
            std::snprintf(head, sizeof head,
                          "1bench,1,0%%09meta=T|A|B|240|192|4000000||f.ogg%%09sig=%x%%2C1%%09fp=", nextSig++);
            text += head + (known ? known_[pick] : unknown_[pick]) + "%0D%0A";
        }
        return Post(server::EncodeAnswerText(text));
    }

private:
    const LearningOptions& o_;
    const std::string mix_;
    std::vector<std::vector<uint32_t>> knownWords_;
    std::vector<std::vector<uint32_t>> unknownWords_;
    std::vector<std::string> known_;
    std::vector<std::string> unknown_;
};

// The processor time (user and system) a process has had, in seconds; 0 when it cannot be read.
double ProcessCpuSeconds(pid_t pid) {
    // The process name stands in parentheses and may itself hold spaces or parentheses, so fields
    // are counted from the last closing one. Two characters further on, past the space, is the
    // state.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int k = 3; k <= 15 && (fields >> field); ++k) {
        if (k == 14) utime = std::strtod(field.c_str(), nullptr);
        if (k == 15) stime = std::strtod(field.c_str(), nullptr);
    }
    // The kernel counts in clock ticks: with 100 a second, 250 user and 50 system ticks make 3
    // seconds.
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Claims the server dropped with a full queue, from its request log.
size_t DroppedClaims(const std::string& log) {
    // Sums over the whole log, so a caller that wants one mix's share takes the difference of two
    // readings.
    std::ifstream in(log);
    std::string line;
    size_t dropped = 0;
    while (std::getline(in, line)) {
        const size_t at = line.find(" learn_failed=");
        // 14 is the length of the text searched for, so the number is read from just behind the
        // equals sign.
        if (at != std::string::npos) dropped += std::strtoul(line.c_str() + at + 14, nullptr, 10);
    }
    return dropped;
}

// What the matcher alone takes for the fingerprint lines of a mix's requests: each request's
// lines matched one after the other on one thread, against an index of the same songs.
struct MatcherAlone {
    double p50Ms = 0, p99Ms = 0;
    size_t requests = 0;
};

// Shows how much of a request's time is matching, without HTTP, parsing or claims. Of use just for
// mixes with fingerprint lines; signature lines give the matcher no words.
MatcherAlone MeasureMatcherAlone(const LearningOptions& o, const Requests& requests) {
    server::matching::FingerprintIndex index;
    for (size_t k = 0; k < o.songs; ++k) {
        std::mt19937_64 songRng(0x5EED0000ULL + k);
        // The index holds the whole songs under numbers from 1, as against the 256-word excerpts
        // asked for.
        index.Add(static_cast<uint32_t>(k + 1), RandomWalkFingerprint(songRng, 947));
    }
    index.Freeze();
    std::mt19937_64 rng(7);
    uint32_t sig = 1;
    std::vector<double> ms;
    for (size_t r = 0; r < 300; ++r) {
        std::vector<const std::vector<uint32_t>*> words;
        // Making the request is left out of the time; it is called for the words it reports and
        // its text is dropped.
        requests.Request(rng, sig, &words);
        const auto a = Clock::now();
        for (const auto* w : words) index.Match(w->data(), w->size());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    }
    std::sort(ms.begin(), ms.end());
    MatcherAlone out;
    out.requests = ms.size();
    out.p50Ms = ms[ms.size() / 2];
    // With 300 requests the p99 is element 297 of the sorted times and the median element 150.
    out.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    return out;
}

// Process number 0 means the calling thread alone. Threads and child processes it starts
// afterwards inherit the mask, while those already running keep theirs, so this has to come before
// the start of whatever is to be pinned.
void PinTo(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

std::string CpuList(const std::vector<int>& cpus) {
    std::string list;
    for (const int c : cpus) list += (list.empty() ? "" : ",") + std::to_string(c);
    return list;
}

// Loads one server for o.seconds with o.clients threads, each sending its next request when the
// last is answered. sigBase seeds the clients and opens their range of signatures, so two runs
// against one server need different values for the files to be new.
Run Measure(int port, pid_t server, const LearningOptions& o, const Requests& requests, uint32_t sigBase) {
    // Sized before the threads start, so each can write to its own element without a lock.
    std::vector<Run> perClient(o.clients);
    const double cpuBefore = ProcessCpuSeconds(server);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    for (size_t c = 0; c < o.clients; ++c) {
        threads.emplace_back([&, c] {
            // Clients start 0x10000 signatures apart: with a base of 0x01000000, client 2 begins
            // at 0x01020000. That leaves 65536 lines for a client in one run before it meets the
            // next one's range.
            std::mt19937_64 rng(sigBase + c);
            // Each client's signatures are its own and never repeat: every file is new.
            uint32_t nextSig = sigBase + static_cast<uint32_t>(c) * 0x10000u;
            // A user of its own: a /24 of its own, so that the claims count as many networks'.
            LoopbackClient client(port, "127.6." + std::to_string(c % 250) + ".1",
                                  std::chrono::milliseconds(20000));
            Run& r = perClient[c];
            std::string body;
            // The end is checked before a request is sent, so one under way is finished and
            // counted.
            while (Clock::now() < end) {
                const std::string request = requests.Request(rng, nextSig);
                const auto a = Clock::now();
                const int status = client.Request(request, &body);
                r.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
                // A failed request leaves its time and a failure but no lines, since its body is
                // no answer.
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
    // Taken after the join, as the last requests may end later than planned; rates are then based
    // on the time really used. It replaces the sum of the clients' own times, which they leave at
    // 0.
    all.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    all.serverCpuSeconds = ProcessCpuSeconds(server) - cpuBefore;
    return all;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    // The first two fields are the averages over one and five minutes; they show whether other
    // work on the machine disturbed the figures.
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
        // The block ends the store's life before the file is copied for the servers.
        auto store = OpenCatalogue(made, OpenMode::CreateIfMissing);
        for (size_t k = 0; k < o.songs; ++k) {
            SongInput song;
            song.fields.path = "/bench/" + std::to_string(k);
            song.fields.title = "Song " + std::to_string(k);
            song.hasSignature = true;
            // Requests of the known mix rebuild this pair from the song's number: 0x10000 plus the
            // number, and 0xabc.
            song.sig1 = static_cast<uint32_t>(0x10000 + k);
            song.sig2 = 0xabc;
            std::mt19937_64 songRng(0x5EED0000ULL + k);
            song.fingerprint = RandomWalkFingerprint(songRng, 947);
            song.fingerprintSeconds = 120;
            store->PutSong(song, nullptr);
        }
    }
    // A server under test with its own catalogue, log and process. The port stays 0 until it has
    // started, and run gathers the rounds of the mix being measured.
    struct Served {
        std::string name;
        std::string program;
        std::string db;
        testkit::ChildProcess process;
        int port = 0;
        Run run;
    };
    // The servers on their processors, the clients (this thread's later threads) on the rest.
    cpu_set_t mine;
    // Read before anything is pinned, because PinTo narrows this thread's own mask and the
    // clients' share is worked out from the full one.
    sched_getaffinity(0, sizeof mine, &mine);
    std::vector<int> clientCpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &mine) &&
            std::find(o.serverCpus.begin(), o.serverCpus.end(), c) == o.serverCpus.end())
            clientCpus.push_back(c);
    }
    // Pinning needs processors on both sides. If either list is empty nothing is pinned, and
    // servers and clients share what this process may use.
    const bool split = !o.serverCpus.empty() && !clientCpus.empty();
    std::vector<std::unique_ptr<Served>> servers;
    const auto add = [&](const std::string& name, const std::string& program, bool older) {
        auto s = std::make_unique<Served>();
        s->name = name;
        s->program = program;
        s->db = o.workDir + "/learning-" + name + ".db";
        // Leftovers of an earlier run go first: the copy below fails when the file exists, and old
        // files beside it do not belong to the new catalogue.
        for (const char* suffix : {"", "-wal", "-shm", ".index", ".log"})
            std::filesystem::remove(s->db + suffix);
        std::filesystem::copy_file(made, s->db);
        // The older layout has to be in place before the baseline server opens the file.
        if (older && !BackToSchema3(s->db)) return false;
        // The child inherits the mask this thread has at the moment of the start, so the thread
        // moves to the servers' processors for that long and then to the clients', where the
        // client threads follow it.
        if (split) PinTo(o.serverCpus);
        // Port 0 lets the system choose a free port, which comes back through the port file, so
        // two servers can run side by side.
        s->port = StartServe(
            s->process,
            {program, "serve", "--db", s->db, "--listen", "127.0.0.1:0", "--port-file", s->db + ".port"},
            s->db + ".port", s->db + ".log");
        if (split) PinTo(clientCpus);
        if (s->port == 0) {
            out << name << ": the server did not start; see " << s->db << ".log\n";
            return false;
        }
        servers.push_back(std::move(s));
        return true;
    };
    // The baseline is added first, so with two servers element 0 is the baseline and element 1
    // this build; the comparison below relies on that order.
    if (!o.baselineServer.empty() && !add("baseline", o.baselineServer, true)) return false;
    if (!add("this build", o.server, false)) return false;
    const size_t serverCores = split ? o.serverCpus.size() : static_cast<size_t>(CPU_COUNT(&mine));

    // Moves on after each measured run and is not reset between mixes, so the measured runs start
    // from different ranges.
    uint32_t sigBase = 0x01000000u;
    for (const std::string& mix : o.mixes) {
        const Requests requests(o, mix);
        for (auto& s : servers) {
            s->run = Run();
            // Warm-up, not reported.
            LearningOptions warm = o;
            warm.seconds = 1;
            // The added 0x40000000 sets the warm-up's signatures apart: 0x41000000 for the first
            // mix, whose measured runs begin at 0x01000000. The result is thrown away.
            Measure(s->port, s->process.Pid(), warm, requests, 0x40000000u + sigBase);
        }
        std::vector<size_t> droppedBefore;
        // Read after the warm-up, so claims dropped in it are taken off the mix's figure.
        for (auto& s : servers) droppedBefore.push_back(DroppedClaims(s->db + ".log"));
        const std::string loadBefore = LoadAverage();
        for (size_t round = 0; round < o.rounds; ++round) {
            // The order alternates, so that neither build always runs after the other.
            for (size_t k = 0; k < servers.size(); ++k) {
                // With two servers the even rounds run 0 then 1 and the odd rounds 1 then 0.
                Served& s = *servers[(k + round) % servers.size()];
                s.run.Add(Measure(s.port, s.process.Pid(), o, requests, sigBase));
                sigBase += 0x01000000u;
            }
        }
        out << "## " << mix << " (" << o.linesPerRequest << " lines a request, "
            << (mix == "first-run" ? std::to_string(static_cast<int>(o.knownShare * 100)) +
                                         "% of them new files that are catalogue songs' copies"
                : mix == "unknown" ? std::string("new files the catalogue does not hold")
                                   : std::string("signatures of catalogue songs"))
            << "), " << o.clients << " connections from as many addresses, " << o.songs << " songs; "
            << o.rounds << " rounds of " << o.seconds << " s a build, alternating; "
            << (split
                    ? "servers on processors " + CpuList(o.serverCpus) + ", clients on " + CpuList(clientCpus)
                    : std::to_string(serverCores) + " processors shared by servers and clients")
            << "; load average " << loadBefore << " before, " << LoadAverage() << " after)\n\n";
        BenchTable table({"build", "requests/s", "lines/s", "p50 ms", "p99 ms", "failed", "lines found",
                          "server processors busy", "claims dropped"});
        for (size_t k = 0; k < servers.size(); ++k) {
            Served& s = *servers[k];
            table.Row({s.name, Fixed(s.run.PerSecond(), 1),
                       Fixed(static_cast<double>(s.run.lines) / std::max(1e-9, s.run.seconds), 0),
                       Fixed(s.run.Percentile(0.5), 1), Fixed(s.run.Percentile(0.99), 1),
                       std::to_string(s.run.failed),
                       std::to_string(s.run.found) + " of " + std::to_string(s.run.lines),
                       Fixed(s.run.serverCpuSeconds / std::max(1e-9, s.run.seconds), 2) + " of " +
                           std::to_string(serverCores),
                       std::to_string(DroppedClaims(s.db + ".log") - droppedBefore[k])});
        }
        table.Print(out);
        // The p99 is divided the same way round as the throughput, so above 1 is better for
        // requests a second and worse for the p99.
        if (servers.size() == 2) {
            out << "\nrequests/s, this build against the baseline: "
                << Fixed(servers[1]->run.PerSecond() / std::max(1e-9, servers[0]->run.PerSecond()), 2)
                << "; p99 "
                << Fixed(servers[1]->run.Percentile(0.99) / std::max(1e-9, servers[0]->run.Percentile(0.99)),
                         2)
                << " of the baseline's\n";
        }
        // Requests of the known mix carry signatures only and would leave nothing to time.
        if (mix != "known") {
            const MatcherAlone m = MeasureMatcherAlone(o, requests);
            out << "\nThe matcher alone, the same requests' fingerprint lines in-process on one thread: p50 "
                << Fixed(m.p50Ms, 2) << " ms, p99 " << Fixed(m.p99Ms, 2) << " ms a request (" << m.requests
                << " requests)\n";
        }
        out << "\n";
    }
    // All servers are stopped before the first count, so the numbers come from files that no
    // server is still writing to.
    for (auto& s : servers) s->process.Stop();
    for (auto& s : servers) {
        // Prints -1 for a catalogue that could not be read.
        out << s->name << ": " << CountRows(s->db, "SELECT count(*) FROM learned_claims")
            << " claims in the catalogue after the stop\n";
    }
    return true;
}

}  // namespace lumoreco::bench
