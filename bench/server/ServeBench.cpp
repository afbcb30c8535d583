/*
 * Prepares a synthetic catalogue, runs the server program on it as a child process and times it
 * over loopback HTTP, with a second server program beside it when one is named. RunServeBench
 * first takes the subjects one by one without an index file: one start interrupted by SIGTERM,
 * then a full one that leaves the file the later rounds need. In each round the subjects then
 * start warm, answer the same unknown lines and stop, and the matcher alone runs those queries in
 * this process. The results gather in one Figures per subject, and their medians become the table.
 */
#include "ServeBench.h"

#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "matching/FingerprintIndex.h"
#include "testkit/ChildProcess.h"
#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The processor time a process has taken so far, user and system, in seconds.
double ProcessCpuSeconds(pid_t pid) {
    // The second field of stat is the program's name in brackets, which may itself hold spaces and
    // brackets, so counting starts behind the last ')'. Skipping it and the blank after it leads
    // to field 3. Returns 0 when the process has no readable stat.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks, without the time of children. At
    // 100 ticks a second one tick is 10 ms, so a round of 1000 lines resolves 0.01 ms a line.
    for (int k = 3; k <= 15 && fields >> field; ++k)
        if (k == 14 || k == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Counts the calling thread only, so work done by other threads would not show in it.
double ThreadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Song k's words, from a generator of its own, as the http bench makes them.
std::vector<uint32_t> SongWords(size_t k) {
    // The seed depends on k alone, so song k has the same words whatever the catalogue's size.
    std::mt19937_64 rng(0x5EED0000ULL + k);
    return RandomWalkFingerprint(rng, 947);
}

// A catalogue of this many synthetic songs at db, made unless an earlier run left it.
void EnsureCatalogue(const std::string& db, size_t songs) {
    // Only the number of songs decides: a fill broken off halfway holds too few and is made anew,
    // as is a file that cannot be opened as a catalogue.
    if (fs::exists(db)) {
        try {
            if (server::OpenCatalogue(db, server::OpenMode::MustExist)->SongCount() == songs) return;
        } catch (const server::CatalogueError&) {
        }
    }
    // SQLite's side files and the index belong to the old database and must not meet the new one
    // under the same name. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm", ".index"}) fs::remove(db + suffix);
    auto store = server::OpenCatalogue(db, server::OpenMode::CreateIfMissing);
    for (size_t k = 0; k < songs; ++k) {
        server::SongInput song;
        song.fields.path = "/bench/" + std::to_string(k);
        song.fields.title = "Song " + std::to_string(k);
        song.fingerprint = SongWords(k);
        store->PutSong(song, nullptr);
    }
}

// A copy of the catalogue in the schema before identities and digests, for a server of then.
bool CopyToEarlierSchema(const std::string& db, const std::string& copy) {
    if (fs::exists(copy)) return true;
    fs::copy_file(db, copy);
    sqlite3* raw = nullptr;
    if (sqlite3_open(copy.c_str(), &raw) != SQLITE_OK) return false;
    // The triggers go first because SQLite refuses to drop a column that a trigger still uses.
    // sqlite3_exec stops at the first statement that fails.
    const char* back =
        "DROP TRIGGER fingerprints_digest_added; DROP TRIGGER fingerprints_digest_removed;"
        "DROP TRIGGER fingerprints_digest_changed; DROP TRIGGER fingerprints_digest_given;"
        "DROP TRIGGER fingerprints_digest_kept; ALTER TABLE fingerprints DROP COLUMN digest;"
        "DELETE FROM counters WHERE name IN ('identity', 'digest'); PRAGMA user_version=3;";
    const bool ok = sqlite3_exec(raw, back, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(raw);
    return ok;
}

// A random walk of its own, drawn from rng and so independent of the catalogue's songs; each call
// moves rng on.
std::string UnknownBody(std::mt19937_64& rng, uint32_t sig) {
    return server::EncodeAnswerText(testkit::FingerprintLine(sig, 0x5151, RandomWalkFingerprint(rng, 256)));
}

// One running server program.
class Server {
public:
    // The tag keeps the port files and logs of different starts apart in the one work folder. The
    // warm starts of a subject share a tag, which works because they run one after another.
    Server(const std::string& program, const std::string& db, const std::string& work, const std::string& tag)
        : program_(program),
          db_(db),
          portFile_(work + "/serve-" + tag + ".port"),
          log_(work + "/serve-" + tag + ".log") {}

    // Starts it; false when it does not listen within a minute.
    bool Start() {
        // A port file left by an earlier start would be read as this one's port. Start is for one
        // call per object, since the wait below ends at once if port_ is already set.
        fs::remove(portFile_);
        testkit::ChildOptions options;
        options.stderrFile = log_;
        // Taken before the child exists, so the listening and first answer times include creating
        // the process.
        started_ = Clock::now();
        if (!child_.Start({program_, "serve", "--db", db_, "--listen", "127.0.0.1:0", "--port-file",
                           portFile_, "--threads", "2", "--unknown-ttl", "0"},
                          options))
            return false;
        // Port 0 lets the system choose a free port, which the server reports in its port file.
        // 12000 tries of 5 ms make the minute; the listening time can be late by about one such
        // pause.
        for (int k = 0; k < 12000 && port_ == 0; ++k) {
            std::ifstream in(portFile_);
            in >> port_;
            if (port_ == 0) std::this_thread::sleep_for(5ms);
        }
        listening_ = Since(started_);
        return port_ != 0;
    }

    // Seconds from the start to the first fingerprint line answered (while an index file is being
    // checked, a line waits; past its deadline it gets 503 and is asked again).
    double FirstAnswer(const std::string& body) {
        // Counts from started_, not from this call, so Start must have succeeded before. Returns
        // -1 when none of the 600 tries got a 200.
        httplib::Client client("127.0.0.1", port_);
        // A line held back during the index check must not be given up by the client.
        client.set_read_timeout(60, 0);
        for (int k = 0; k < 600; ++k) {
            const auto res = client.Post("/", body, "text/plain");
            if (res && res->status == 200) return Since(started_);
            std::this_thread::sleep_for(50ms);
        }
        return -1;
    }

    // Seconds from now until the program has ended after SIGTERM.
    double Stop() {
        // Waiting for the child makes this the time to its real end, after which its files can be
        // removed or used by the next start.
        const auto t0 = Clock::now();
        child_.Signal(SIGTERM);
        child_.Wait();
        return Since(t0);
    }

    // SIGTERM as soon as the log says the catalogue was checked, that is when the index build
    // begins; seconds until the program has ended.
    double StopDuringStart() {
        started_ = Clock::now();
        testkit::ChildOptions options;
        options.stderrFile = log_;
        // The wait below looks for a text in the log, and an older log would already hold it.
        fs::remove(log_);
        if (!child_.Start({program_, "serve", "--db", db_, "--listen", "127.0.0.1:0"}, options)) return -1;
        // Waits at most about 30 s for the text and then sends the signal all the same.
        for (int k = 0; k < 6000; ++k) {
            std::ifstream in(log_);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("catalogue checked") != std::string::npos) break;
            std::this_thread::sleep_for(5ms);
        }
        // Lets the build get under way, so that the signal falls inside it; a build shorter than
        // this is already over. The pause is not in the result, as Stop starts its own clock.
        std::this_thread::sleep_for(200ms);
        return Stop();
    }

    int Port() const { return port_; }
    pid_t Pid() const { return child_.Pid(); }
    double Listening() const { return listening_; }

private:
    std::string program_, db_, portFile_, log_;
    testkit::ChildProcess child_;
    Clock::time_point started_;
    // 0 until the port file has been read.
    int port_ = 0;
    double listening_ = 0;
};

// What one subject gathered: the single numbers are set once, the vectors grow by one entry per
// round. matcherCpuMs is filled for the first subject only.
struct Figures {
    std::string name;
    double coldAnswer = 0;       // start to first fingerprint answer, no index file
    double stopDuringBuild = 0;  // SIGTERM during that start to exit
    double warmListening = 0;    // with the index file
    double warmAnswer = 0;
    std::vector<double> serverCpuMs;   // per unknown line, a round each
    std::vector<double> matcherCpuMs;  // the same lines, the matcher alone on the same file
    std::vector<double> httpP50Ms;
};

// One round of unknown lines against a running server: its processor time per line.
void ServerRound(Server& server, const std::vector<std::string>& bodies, Figures& f) {
    // One connection kept open for the round, so that connecting is not paid on each line, and no
    // delay on small writes, which would distort the latencies.
    httplib::Client client("127.0.0.1", server.Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> latencies;
    const double cpu0 = ProcessCpuSeconds(server.Pid());
    for (const std::string& body : bodies) {
        const auto a = Clock::now();
        const auto res = client.Post("/", body, "text/plain");
        latencies.push_back(1000 * Since(a));
        // A round with a failed line adds no figure at all, so the medians hold complete rounds
        // only.
        if (!res || res->status != 200) return;
    }
    // The processor time of the whole server process, all its threads included: 0.25 s over 1000
    // lines gives 0.25 ms a line.
    f.serverCpuMs.push_back(1000 * (ProcessCpuSeconds(server.Pid()) - cpu0) /
                            static_cast<double>(bodies.size()));
    f.httpP50Ms.push_back(Percentile(latencies, 0.5));
}

// The same words ServerRound sends, without HTTP or the text form, so the difference between the
// two figures is what the server adds around the matcher.
void MatcherRound(const server::matching::FingerprintIndex& index,
                  const std::vector<std::vector<uint32_t>>& queries, Figures& f) {
    const double cpu0 = ThreadCpuSeconds();
    for (const auto& q : queries) (void)index.Match(q.data(), q.size());
    f.matcherCpuMs.push_back(1000 * (ThreadCpuSeconds() - cpu0) / static_cast<double>(queries.size()));
}

}  // namespace

bool RunServeBench(const ServeOptions& o, std::ostream& out) {
    fs::create_directories(o.workDir);
    // The size is in the name, so catalogues of different sizes can stay side by side for later
    // runs.
    const std::string db = o.workDir + "/serve-bench-" + std::to_string(o.songs) + ".db";
    EnsureCatalogue(db, o.songs);
    struct Subject {
        std::string name, program, db;
    };
    // "this" has to stay first and keep its name: the matcher's figures go to figures[0], and the
    // table picks its row by the name.
    std::vector<Subject> subjects = {{"this", o.server, db}};
    if (!o.baseServer.empty()) {
        const std::string copy = o.workDir + "/serve-bench-" + std::to_string(o.songs) + "-earlier.db";
        if (!CopyToEarlierSchema(db, copy)) {
            out << "cannot make the earlier schema's copy of " << db << "\n";
            return false;
        }
        subjects.push_back({"base", o.baseServer, copy});
    }
    std::mt19937_64 rng(77);
    const std::string probe = UnknownBody(rng, 1);
    std::vector<std::string> bodies;
    std::vector<std::vector<uint32_t>> queries;
    for (size_t k = 0; k < o.requests; ++k) {
        // Each query has its own seed, so every round and both servers get identical lines. The
        // first argument starts at 2 because the probe uses 1.
        std::mt19937_64 q(1000 + k);
        queries.push_back(RandomWalkFingerprint(q, 256));
        bodies.push_back(server::EncodeAnswerText(
            testkit::FingerprintLine(static_cast<uint32_t>(k + 2), 0x5151, queries.back())));
    }

    std::vector<Figures> figures(subjects.size());
    for (size_t s = 0; s < subjects.size(); ++s) {
        const Subject& subject = subjects[s];
        Figures& f = figures[s];
        f.name = subject.name;
        fs::remove(subject.db + ".index");
        Server stopped(subject.program, subject.db, o.workDir, subject.name + "-stop");
        f.stopDuringBuild = stopped.StopDuringStart();
        // Removed again in case the interrupted start left a file, since the cold start has to
        // build the index itself.
        fs::remove(subject.db + ".index");
        Server cold(subject.program, subject.db, o.workDir, subject.name + "-cold");
        if (!cold.Start()) return false;
        f.coldAnswer = cold.FirstAnswer(probe);
        cold.Stop();
    }
    // The servers with their index files, started and measured in turn.
    for (size_t round = 0; round < o.rounds; ++round) {
        // Each round runs every subject once, so a slow drift of the machine falls on all of them
        // alike.
        for (size_t s = 0; s < subjects.size(); ++s) {
            const Subject& subject = subjects[s];
            Figures& f = figures[s];
            Server warm(subject.program, subject.db, o.workDir, subject.name + "-warm");
            if (!warm.Start()) return false;
            // Has to come before ServerRound, which drops its round at the first answer other than
            // 200, such as the 503 of a server still checking its index.
            const double answer = warm.FirstAnswer(probe);
            // The start times come from the first round alone; later starts serve only the
            // processor time and latency.
            if (round == 0) {
                f.warmListening = warm.Listening();
                f.warmAnswer = answer;
            }
            ServerRound(warm, bodies, f);
            warm.Stop();
        }
        // The matcher alone, on this program's index file.
        auto store = server::OpenCatalogue(db, server::OpenMode::MustExist);
        // The index file is opened against the state the catalogue has now, and by this point the
        // servers of the round have ended.
        const server::CatalogueState state = store->State();
        server::matching::IndexSource source{state.identity, state.changes, state.digest};
        std::string reason;
        const auto index = server::matching::FingerprintIndex::OpenSnapshot(
            db + ".index", server::matching::MatcherParams{}, source, &reason, 0,
            server::matching::FingerprintIndex::SnapshotCheck::Whole,
            std::max(1u, std::thread::hardware_concurrency()));
        // hardware_concurrency may return 0, hence at least one thread above. The opening and its
        // check lie outside MatcherRound's clock.
        if (!index) {
            out << "the index file cannot be opened: " << reason << "\n";
            return false;
        }
        MatcherRound(*index, queries, figures[0]);
    }

    out << "## The server program (" << o.songs << " synthetic songs, SQLite; unknown one-line requests, "
        << o.requests << " a round, " << o.rounds << " rounds interleaved)\n\n";
    BenchTable table({"server", "stop during the build s", "start without index to first answer s",
                      "start with index: listening s", "first fingerprint answer s", "server cpu ms/line",
                      "matcher cpu ms/line", "server / matcher", "http p50 ms"});
    for (const Figures& f : figures) {
        // Medians over the rounds; inside this loop the name hides the namespace server. A server
        // figure of 0.30 ms against a matcher's 0.20 ms prints as 1.50, and the base row shows "-"
        // because the matcher ran on the other subject's index file.
        const double server = Percentile(f.serverCpuMs, 0.5);
        const double matcher = Percentile(figures[0].matcherCpuMs, 0.5);
        table.Row({f.name, Fixed(f.stopDuringBuild, 2), Fixed(f.coldAnswer, 2), Fixed(f.warmListening, 3),
                   Fixed(f.warmAnswer, 3), Fixed(server, 3), f.name == "this" ? Fixed(matcher, 3) : "-",
                   f.name == "this" ? Fixed(server / matcher, 2) : "-",
                   Fixed(Percentile(f.httpP50Ms, 0.5), 3)});
    }
    table.Print(out);
    return true;
}

}  // namespace lumoreco::bench
