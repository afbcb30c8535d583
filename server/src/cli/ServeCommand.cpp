/*
 * Runs the recognition server from option table to clean stop. Serve turns the parsed ServeOptions
 * into HTTP and service settings, opens and checks the catalogue, picks the matcher and answerer
 * for its role (single server, partition or front), binds the sockets and blocks in Run. Signal
 * handlers share the running servers with Serve under one mutex: a stop signal ends Run, and
 * SIGHUP goes to Reload. The log must be redirected before anything is logged, and the handlers
 * must be in place before the index build, which a signal can cancel.
 */
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/CommandLine.h"
#include "cli/ListenAddress.h"
#include "cli/ServerCommands.h"
#include "cli/ServiceManager.h"
#include "cli/ShutdownSignals.h"
#include "http/HttpService.h"
#include "metrics/MetricsRegistry.h"
#include "service/FanOutFingerprintMatcher.h"
#include "service/IndexHolder.h"
#include "service/LocalFingerprintMatcher.h"
#include "service/PartitionClient.h"
#include "service/PartitionService.h"
#include "service/RecognitionService.h"
#include "service/RequestLog.h"

namespace lumoreco::server {

namespace {

// Everything serve is told, as the table below fills it in. The limits start as the HTTP side
// and the service start them.
struct ServeOptions {
    std::string db;
    std::string config;
    std::string listen = "127.0.0.1:8080";
    std::string metricsListen;
    std::string portFile;
    std::string log;
    bool logHealth = false;
    size_t threads = 0;  // 0: the processors the process may use
    // Read from a default-made HttpSettings, so the number is written in one place and the "{}" in
    // the help shows the value really used.
    size_t maxBody = HttpSettings().head.maxBodyBytes;
    size_t maxBodyMemory = HttpSettings().maxBufferedBodyBytes;
    size_t maxHeaders = HttpSettings().head.maxHeaderCount;
    size_t maxHeaderBytes = HttpSettings().head.maxHeaderBytes;
    size_t maxConnections = HttpSettings().maxConnections;
    size_t maxConnectionsPerClient = HttpSettings().connection.maxPerAddress;
    size_t maxConnectionsPerNetwork = HttpSettings().connection.maxPerNetwork;
    // The table binds a plain count of seconds, which HttpSettingsFrom turns back into a duration.
    int64_t requestTimeout =
        std::chrono::duration_cast<std::chrono::seconds>(HttpSettings().connection.requestTimeout).count();
    int64_t idleTimeout = HttpSettings().idleTimeout.count();
    std::string trustedProxy;
    size_t maxLines = ServiceSettings().maxLinesPerQuery;
    int64_t unknownTtl = ServiceSettings().unknownTtl.count();
    size_t confirmations = LearningRules().confirmations;
    bool fullCheck = false;
    std::optional<double> maxBer;  // none: the matcher's own
    std::string index;
    bool indexInMemory = false;
    // Partition 0 is a valid choice, so "not given" needs a state of its own.
    std::optional<size_t> partition;
    std::string partitions;
    // In milliseconds, unlike the other time-outs here, which are in seconds.
    int64_t partitionTimeout = 2000;
    // Which options the command line or the environment set: a SIGHUP's re-read of the file
    // leaves those as they are.
    std::set<std::string> fixed;
};

const char* const kServeFooter =
    "Logs one line per request on stderr (or --log FILE), and one per fingerprint line with the\n"
    "matcher's decision; health probes only with --log-health. GET /metrics gives the counters in\n"
    "the Prometheus text format (on --metrics-listen instead, when given). SIGINT or SIGTERM stop it\n"
    "cleanly; SIGHUP re-opens the log file and re-reads log and log-health from the configuration\n"
    "file. Every option can be set as LUMORECO_NAME (--max-body: LUMORECO_MAX_BODY) or in the\n"
    "configuration file (max-body = 65536); the command line wins over the environment, which wins\n"
    "over the file. See server/README.md.\n"
    "\n"
    "Exit codes: 0 stopped by a signal, 1 catalogue or listen error, 2 wrong command line\n";

// Reading and writing connections is light next to answering: one event thread for every four
// answering threads, at most four.
size_t IoThreadsFor(size_t threads) { return std::clamp<size_t>(threads / 4, 1, 4); }

// Every connection is a descriptor; the usual soft limit of 1024 would cap the server below its
// own connection limit, so the soft limit is raised as far as the hard one allows.
void RaiseDescriptorLimit(size_t connections, RequestLog& log) {
    // Every failure here is passed over: the server can run with fewer descriptors, so the worst
    // outcome is the warning below.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read again because setrlimit may have been refused; the check below must use the limit
        // that really holds.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Asks for 64 descriptors more than there are connections: for 1000 connections the warning
    // appears below 1064. An unlimited soft limit is tested apart, so it never warns.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < connections + 64) {
        log.Message("warning: only " + std::to_string(limit.rlim_cur) + " descriptors allowed for " +
                    std::to_string(connections) + " connections");
    }
}

// The log file takes the place of stderr, so that every line the process writes goes there, and
// is opened again by name on SIGHUP, after logrotate has moved the old one away.
bool OpenLogFile(const std::string& file, std::string& error) {
    // O_APPEND puts each write at the file's current end, so lines survive another writer or a
    // truncation. O_CLOEXEC covers this descriptor only; the copy that dup2 makes does not inherit
    // it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        error = "cannot open the log file " + file + ": " + std::strerror(errno);
        return false;
    }
    // dup2 swaps the file under descriptor 2 in one step. std::cerr and the RequestLog built on it
    // go on writing to the same number and need not be told. If open failed above, stderr is still
    // the old one, so the error can be shown there.
    const bool ok = ::dup2(fd, STDERR_FILENO) >= 0;
    if (!ok) error = "cannot write the log to " + file + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

int Usage(const std::string& error) { return WrongUse("serve", error); }

// What SIGHUP re-reads from the configuration file: the log file and whether health probes are
// logged. The rest (addresses, limits, the catalogue) is bound into the running server and
// changes with a restart; a changed value of those is named in the log.
struct Reloadable {
    // The file now in use, empty for plain stderr. It starts as the option's value and may later
    // follow the configuration file.
    std::string log;
    bool logHealth = false;
};

// Re-opens the log, then applies what the configuration file says now. Serve's handler calls it
// with stopMutex held, so server cannot be let go meanwhile. started is never changed; current
// holds what is in force. Both ways out call NotifyReady, to match the NotifyReloading at the
// start.
void Reload(const ServeOptions& started, Reloadable& current, HttpService& server, RequestLog& log,
            const CLI::App& command) {
    NotifyReloading();
    // Done before the file is read, so that a complaint about the configuration already lands in
    // the re-opened log.
    if (!current.log.empty()) {
        std::string error;
        if (!OpenLogFile(current.log, error)) log.Message("SIGHUP: " + error);
    }
    std::string note = "SIGHUP: log re-opened";
    if (!started.config.empty()) {
        std::vector<std::string> words;
        std::string error;
        // A file that cannot be used changes nothing: current stays in force, and words, which may
        // be half filled, is dropped.
        if (!ConfigFileWords(command, started.config, words, error)) {
            log.Message("SIGHUP: the configuration file was not re-read: " + error);
            NotifyReady("serving");
            return;
        }
        // Starts from the fixed values or the built-in ones, not from current, so a key deleted
        // from the file falls back to its default. With log-health = true removed, the probes are
        // no longer logged after the next SIGHUP.
        Reloadable next;
        next.log = started.fixed.count("log") ? started.log : "";
        next.logHealth = started.fixed.count("log-health") ? started.logHealth : false;
        std::vector<std::string> restart;
        for (const std::string& word : words) {
            const size_t equals = word.find('=');
            // Words have the form "--name" or "--name=value". In "--log=/var/log/x" the '=' is at
            // 5, so three characters from position 2 give "log".
            const std::string name =
                word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            // The command line and the environment win over the file at start, and must do so here
            // as well.
            if (started.fixed.count(name)) continue;
            const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
            if (name == "log") {
                next.log = value;
            } else if (name == "log-health") {
                // AddWord writes a true flag as the bare name and a false one not at all, so the
                // word's presence without '=' already means on.
                next.logHealth = equals == std::string::npos || value == "true";
            } else {
                // The value is not compared with the running one; the name alone puts an option on
                // the list.
                restart.push_back(name);
            }
        }
        // An unchanged name was already opened again at the top, so only a new one is opened here.
        if (next.log != current.log && !next.log.empty()) {
            std::string openError;
            if (!OpenLogFile(next.log, openError)) log.Message("SIGHUP: " + openError);
        }
        current = next;
        server.SetLogHealth(current.logHealth);
        note += ", configuration re-read (log-health " + std::string(current.logHealth ? "on" : "off") + ")";
        if (!restart.empty()) {
            note += "; other options take effect at a restart:";
            for (const auto& name : restart) note += " " + name;
        }
    }
    log.Message(note);
    NotifyReady("serving");
}

// The settings of the HTTP side (and of the metrics address, when there is one); false with
// what is wrong.
bool HttpSettingsFrom(const ServeOptions& o, size_t processors, HttpSettings& http, HttpSettings& metricsHttp,
                      std::string& error) {
    // Port 0 passes, and the port really used is known only after Bind.
    if (!ParseListenAddress(o.listen, http.host, http.port)) {
        error = "--listen takes HOST:PORT";
        return false;
    }
    if (!o.metricsListen.empty() &&
        !ParseListenAddress(o.metricsListen, metricsHttp.host, metricsHttp.port)) {
        error = "--metrics-listen takes HOST:PORT";
        return false;
    }
    // 0 threads means that none were asked for, and the processors the process may use decide.
    http.threads = o.threads != 0 ? o.threads : processors;
    // 12 answering threads get 3 event threads; 2 threads would give 0 and are raised to 1; 32
    // would give 8 and are held at 4.
    http.ioThreads = IoThreadsFor(http.threads);
    http.head.maxBodyBytes = o.maxBody;
    http.maxBufferedBodyBytes = o.maxBodyMemory;
    http.head.maxHeaderCount = o.maxHeaders;
    http.head.maxHeaderBytes = o.maxHeaderBytes;
    http.maxConnections = o.maxConnections;
    http.connection.maxPerAddress = o.maxConnectionsPerClient;
    http.connection.maxPerNetwork = o.maxConnectionsPerNetwork;
    http.connection.requestTimeout = std::chrono::seconds(o.requestTimeout);
    http.idleTimeout = std::chrono::seconds(o.idleTimeout);
    http.logHealth = o.logHealth;
    // Parse writes its reason into error, and the line below puts the option's name before it.
    if (!o.trustedProxy.empty() && !http.trustedProxies.Parse(o.trustedProxy, error)) {
        error = "--trusted-proxy: " + error;
        return false;
    }
    // With an address of its own, /metrics is taken off the main one, and the second server offers
    // nothing else. One thread of each kind serves it.
    if (!o.metricsListen.empty()) {
        http.serveMetrics = false;
        metricsHttp.metricsOnly = true;
        metricsHttp.threads = 1;
        metricsHttp.ioThreads = 1;
        metricsHttp.maxConnections = 64;
    }
    return true;
}

// The settings of the answers and of the index; false with what is wrong.
bool ServiceSettingsFrom(const ServeOptions& o, size_t processors, ServiceSettings& service,
                         std::vector<std::string>& partitionUrls, std::string& error) {
    // Fills the service's settings and, for a front, partitionUrls. An empty partitionUrls is what
    // later tells Serve that this is not a front.
    service.maxLinesPerQuery = o.maxLines;
    service.unknownTtl = std::chrono::seconds(o.unknownTtl);
    service.learning.confirmations = o.confirmations;
    // Without --max-ber the matcher's own decision rule is left alone.
    if (o.maxBer) service.matcher.decision.CapRate(*o.maxBer);
    // A given --index wins. Otherwise an SQLite catalogue gets a file beside it, "songs.db" giving
    // "songs.db.index". A PostgreSQL location is a URI and no file name to build on, so nothing is
    // set.
    if (!o.index.empty()) {
        service.indexFile = o.index;
    } else if (!o.indexInMemory && !IsPostgresLocation(o.db)) {
        service.indexFile = o.db + ".index";
    }
    // The index uses all allowed processors, even when --threads asks for fewer answering threads.
    service.indexThreads = processors;
    // A mapped index file answers signature lines at once, whatever its size; fingerprint lines
    // wait for its check.
    service.verifyInBackground = true;
    service.partition = o.partition;
    if (!o.partitions.empty() && !ParsePartitionUrls(o.partitions, partitionUrls, error)) {
        error = "--partitions: " + error;
        return false;
    }
    // Can only be checked here, once the list has been parsed and found to name servers.
    if (!partitionUrls.empty() && !o.index.empty()) {
        error = "a front holds no index: --index is for a server of the catalogue or of a partition";
        return false;
    }
    return true;
}

// The partitions are the catalogue's: a front must know every one, and a partition's server must
// serve one that exists. false once the reason is on stderr; role: how the log names the server.
bool CheckPartitions(CatalogueStore& store, const ServeOptions& o, size_t fronted, RequestLog& log,
                     std::string& role) {
    // A single server needs no partitions and keeps an empty role. fronted is the number of URLs
    // given to --partitions, 0 for a server that is no front.
    if (!o.partition && fronted == 0) return true;
    const PartitionLayout layout = store.Partitions();
    if (layout.songs.empty()) {
        std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(o.db)
                  << "' is not cut into partitions (lumoreco-server partitions --db ... --count N)\n";
        return false;
    }
    // Numbers start at 0: with 4 partitions, 3 is the last one accepted. The option table cannot
    // check this, because the count is in the catalogue.
    if (o.partition && *o.partition >= layout.songs.size()) {
        std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(o.db) << "' has "
                  << layout.songs.size() << " partitions, numbered from 0; there is no partition "
                  << *o.partition << "\n";
        return false;
    }
    // With fewer servers than partitions, the songs of those left out could not be found by
    // fingerprint; with more, some server would stand for no partition.
    if (fronted != 0 && fronted != layout.songs.size()) {
        std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(o.db) << "' has "
                  << layout.songs.size() << " partitions, but --partitions names " << fronted << " servers\n";
        return false;
    }
    // Not a reason to refuse: the placed songs are still matched, so the operator is only told.
    if (layout.unplaced > 0) {
        log.Message(std::to_string(layout.unplaced) +
                    " songs are in no partition and are found by signature only; "
                    "lumoreco-server partitions places them");
    }
    // Put before the catalogue's name in the log, as in "serving 500 songs of partition 1 of ...".
    role = o.partition ? "partition " + std::to_string(*o.partition) + " of " : "front of ";
    return true;
}

// Checks the settings first, so that a wrong command line is refused before the log or the
// catalogue is touched. Everything after that runs in an order that later steps rely on. Returns
// the exit code: kExitOk after a signal, also one that comes during the index build.
int Serve(const ServeOptions& o, const CLI::App& command) {
    if (o.db.empty()) return Usage("needs --db FILE");
    const size_t processors = AllowedProcessors();
    HttpSettings http;
    HttpSettings metricsHttp;
    ServiceSettings service;
    std::vector<std::string> partitionUrls;
    std::string error;
    if (!HttpSettingsFrom(o, processors, http, metricsHttp, error) ||
        !ServiceSettingsFrom(o, processors, service, partitionUrls, error))
        return Usage(error);
    const std::chrono::milliseconds partitionTimeout{o.partitionTimeout};

    // Must come before the first log line. On failure stderr still leads to where the program was
    // started, so the message is seen there.
    if (!o.log.empty() && !OpenLogFile(o.log, error)) {
        std::cerr << "lumoreco-server serve: " << error << "\n";
        return kExitFailure;
    }
    // Declared outside the try block because the settings hold its address; it has to outlive the
    // servers, the index and the matcher.
    MetricsRegistry metrics;
    http.metrics = &metrics;
    metricsHttp.metrics = &metrics;
    service.metrics = &metrics;

    RequestLog log(std::cerr);
    RaiseDescriptorLimit(http.maxConnections, log);
    // Request bodies of up to megabytes come and go; allocated apart from the heap, each goes back
    // to the system when freed. Left to adapt, the allocator would move its threshold above them
    // after the first and keep a flood's worth of freed bodies resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    try {
        // Signals are blocked before any thread starts, so every worker inherits the mask. The
        // handlers reach the servers under stopMutex, and the servers are let go under it too,
        // so a signal that comes as Run returns never reaches a server that is being destroyed.
        std::mutex stopMutex;
        // Null until the servers are bound, and null again once Run has returned. The handlers
        // take null to mean that there is nothing to stop.
        HttpService* running = nullptr;
        HttpService* runningMetrics = nullptr;
        // Remembers a signal that came while running was still null; it is looked at when running
        // is set.
        bool stopped = false;
        // Also ends a build of the index at start, which can take a while.
        std::atomic<bool> stopping{false};
        service.cancel = &stopping;
        // Touched only by the SIGHUP handler, while o stays as it was at start.
        Reloadable reloadable{o.log, o.logHealth};
        // Both handlers take a mutex and write to the log. The variables they refer to are
        // declared before this object, so they are destroyed after it.
        ShutdownSignals signals(
            [&](int signal) {
                NotifyStopping();
                log.Message("signal " + std::to_string(signal) + ": stopping");
                // Set before the mutex is taken, so an index build under way is told without
                // delay.
                stopping = true;
                std::lock_guard<std::mutex> lock(stopMutex);
                stopped = true;
                if (running != nullptr) running->Stop();
                if (runningMetrics != nullptr) runningMetrics->Stop();
            },
            [&] {
                std::lock_guard<std::mutex> lock(stopMutex);
                if (running != nullptr) {
                    Reload(o, reloadable, *running, log, command);
                } else if (!reloadable.log.empty()) {
                    // Still starting: the log is all there is to re-open.
                    std::string reopenError;
                    if (!OpenLogFile(reloadable.log, reopenError)) log.Message("SIGHUP: " + reopenError);
                }
            });

        // Opened after the handlers are in place, so a signal during the slow steps that follow is
        // already dealt with.
        const auto store = OpenCatalogue(o.db, OpenMode::MustExist);
        const auto checkStart = std::chrono::steady_clock::now();
        // With --full-check the size limit is the largest possible, so no catalogue is too big to
        // be read in full.
        const CatalogueCheck check = store->Check(o.fullCheck ? UINT64_MAX : kDefaultFullCheckBytes);
        if (!check.damage.empty()) {
            std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(o.db)
                      << "' is damaged, not served: " << check.damage << "\n";
            return kExitFailure;
        }
        char took[32];
        std::snprintf(
            took, sizeof took, "%.0f ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - checkStart).count());
        log.Message("catalogue checked (" + check.extent + ") in " + took);
        std::string role;
        // The reason is already on stderr by then, so nothing is added here.
        if (!CheckPartitions(*store, o, partitionUrls.size(), log, role)) return kExitFailure;
        // One of three servers: a partition's answers the front from its index alone; a front
        // has the partitions match the fingerprints; a single server matches them itself.
        std::unique_ptr<PartitionClient> partitions;
        // partitions and index are declared before matcher, which refers to one of them, so that
        // they are destroyed after it.
        std::unique_ptr<IndexHolder> index;
        std::unique_ptr<FingerprintMatcher> matcher;
        if (!partitionUrls.empty()) {
            partitions = std::make_unique<PartitionClient>(partitionUrls, partitionTimeout, service.matcher);
            // The result is only logged: the front goes on starting whatever Probe reports.
            log.Message(partitions->Probe());
            matcher = std::make_unique<FanOutFingerprintMatcher>(*partitions, &metrics);
        } else {
            // Builds or opens the index, the step that a stop signal can cut short through
            // service.cancel. A front skips it and leaves index null.
            index = std::make_unique<IndexHolder>(*store, service);
            log.Message("index " + index->IndexOrigin());
            matcher = std::make_unique<LocalFingerprintMatcher>(*index);
        }
        std::unique_ptr<QueryAnswerer> answerer;
        if (o.partition) {
            // index is not null here: the option table refuses --partition together with
            // --partitions, so a partition's server has always taken the else branch above.
            answerer = std::make_unique<PartitionService>(*index, *o.partition, service.maxLinesPerQuery);
        } else {
            answerer = std::make_unique<RecognitionService>(*store, service, *matcher);
        }
        HttpService server(*answerer, http, log);
        // Binding apart from Run gives the real port early, for the log line and the port file,
        // and lets a port in use fail before anything is announced.
        const int port = server.Bind(&error);
        if (port < 0) {
            std::cerr << "lumoreco-server serve: " << error << "\n";
            return kExitFailure;
        }
        std::unique_ptr<HttpService> metricsServer;
        int metricsPort = -1;
        if (!o.metricsListen.empty()) {
            // Shares the answerer and the log with the main server; only its settings differ.
            metricsServer = std::make_unique<HttpService>(*answerer, metricsHttp, log);
            metricsPort = metricsServer->Bind(&error);
            if (metricsPort < 0) {
                std::cerr << "lumoreco-server serve: " << error << "\n";
                return kExitFailure;
            }
        }
        // Logged before the port file is written: whoever waits for the port file finds the line.
        const std::string serving = "serving " + std::to_string(answerer->IndexedSongs()) + " songs of " +
                                    role + ShownLocation(o.db) + " on " + http.host + ":" +
                                    std::to_string(port);
        log.Message(serving + " with " + std::to_string(http.threads) + " workers" +
                    (metricsPort >= 0 ? ", metrics on " + metricsHttp.host + ":" + std::to_string(metricsPort)
                                      : std::string()));
        // The stream is closed at the end of this block, before Run starts. The first line is the
        // main port; the second, the metrics port, is there only with --metrics-listen.
        if (!o.portFile.empty()) {
            std::ofstream out(o.portFile, std::ios::trunc);
            out << port << "\n";
            if (metricsPort >= 0) out << metricsPort << "\n";
            if (!out) {
                std::cerr << "lumoreco-server serve: cannot write " << o.portFile << "\n";
                return kExitFailure;
            }
        }
        std::thread metricsRunner;
        {
            // Publishing the servers and looking at stopped under one lock leaves no gap. A signal
            // before this point has set stopped, which is seen here; a signal after it finds
            // running set and stops the servers itself.
            std::lock_guard<std::mutex> lock(stopMutex);
            running = &server;
            runningMetrics = metricsServer.get();
            if (stopped) {
                server.Stop();
                if (metricsServer) metricsServer->Stop();
            }
        }
        // Run blocks, so the metrics server needs a thread of its own while the main one uses this
        // thread.
        if (metricsServer) metricsRunner = std::thread([&] { metricsServer->Run(); });
        // The index is in place and the socket listens: queries are answered from here on.
        NotifyReady(serving);
        // Returns after Stop or when the server cannot go on; ok and stoppedBySignal together tell
        // which.
        const bool ok = server.Run();
        bool stoppedBySignal = false;
        {
            // From here on a signal finds no server to stop or reload, so both can be destroyed at
            // the end of the block.
            std::lock_guard<std::mutex> lock(stopMutex);
            running = nullptr;
            runningMetrics = nullptr;
            stoppedBySignal = stopped;
        }
        if (metricsServer) {
            // Needed when the main server ended by itself, as no handler has stopped this one
            // then. The join has to follow, because destroying a thread that is still joinable
            // ends the program.
            metricsServer->Stop();
            metricsRunner.join();
        }
        // A false result after a signal is still a clean stop; only one without a signal is a
        // failure.
        if (!ok && !stoppedBySignal) {
            std::cerr << "lumoreco-server serve: the server stopped unexpectedly\n";
            return kExitFailure;
        }
        log.Message("stopped");
        return kExitOk;
    } catch (const CatalogueError& e) {
        std::cerr << "lumoreco-server serve: " << e.what() << "\n";
        return kExitFailure;
    } catch (const matching::IndexBuildCancelled&) {
        // Only a stop signal sets the flag that cancels the build, so this is a wanted stop and
        // exits with kExitOk.
        log.Message("stopped while building the index");
        return kExitOk;
    }
}

}  // namespace

// Binds every field of ServeOptions that can be set to a row of the table. The table checks single
// values and pairs that exclude or need each other; what depends on parsing a list or on the
// catalogue is checked in Serve.
ServerCommand DefineServeCommand(CLI::App& program) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* app = program.add_subcommand("serve", "answer recognition queries from a catalogue over HTTP");
    app->footer(
        std::string(
            "Answers recognition queries from the catalogue (an SQLite file or a postgresql:// URI) over\n"
            "HTTP: a POST to any path; GET or HEAD /health answers \"ok\" and the number of indexed songs."
            "\n\n") +
        kServeFooter);

    CatalogueOption(app, o->db);
    TableOption(
        app, "--config", o->config,
        "a configuration file (TOML or INI) of these options, by their long names; also LUMORECO_CONFIG");
    TableOption(app, "--listen", o->listen,
                "address to listen on, HOST:PORT (default {}; port 0: any free one)");
    TableOption(app, "--metrics-listen", o->metricsListen,
                "serve GET /metrics on this HOST:PORT instead of the listening address");
    TableOption(app, "--port-file", o->portFile,
                "write the port listened on into FILE once listening (then the metrics port)");
    TableOption(app, "--log", o->log, "write the log to FILE instead of stderr, re-opened on SIGHUP");
    TableFlag(app, "--log-health", o->logHealth, "log health probes and metrics scrapes too");
    // The range applies to given values only, so the starting value 0 remains and means "not
    // given".
    TableOption(app, "--threads", o->threads,
                "answering threads (default: the processors the process may use)")
        ->check(CLI::Range(1, 1024));
    TableOption(app, "--max-body", o->maxBody,
                "largest request body in bytes (default {}); larger ones get 413, a chunked one 411")
        ->check(CLI::Range(size_t{16}, size_t{1} << 30));
    // The bounds are size_t because 1 << 40, one TiB, does not fit an int.
    TableOption(
        app, "--max-body-memory", o->maxBodyMemory,
        "request bodies held at once, all together (default {}); a body past it waits, unread, and gets "
        "503 at the request time-out")
        ->check(CLI::Range(size_t{16}, size_t{1} << 40));
    TableOption(app, "--max-headers", o->maxHeaders,
                "most header fields in a request (default {}); more get 431")
        ->check(CLI::Range(4, 10000));
    TableOption(app, "--max-header-bytes", o->maxHeaderBytes,
                "longest request head (default {}); longer ones get 431")
        ->check(CLI::Range(256, 1 << 20));
    TableOption(app, "--max-connections", o->maxConnections, "open connections in all (default {})")
        ->check(CLI::Range(1, 1000000));
    TableOption(app, "--max-connections-per-client", o->maxConnectionsPerClient,
                "open connections from one client address (default {})")
        ->check(CLI::Range(1, 1000000));
    TableOption(app, "--max-connections-per-network", o->maxConnectionsPerNetwork,
                "open connections from one network, an IPv4 /24 or IPv6 /48, of all its clients (default {})")
        ->check(CLI::Range(1, 1000000));
    TableOption(app, "--request-timeout", o->requestTimeout,
                "seconds a connection has to deliver a whole request, head and body, counted from its "
                "opening or its previous answer (default {})")
        ->check(CLI::Range(1, 3600));
    TableOption(app, "--idle-timeout", o->idleTimeout,
                "seconds without a byte either way that close a connection (default {})")
        ->check(CLI::Range(1, 3600));
    TableOption(app, "--trusted-proxy", o->trustedProxy,
                "proxies (addresses or networks, comma-separated) whose X-Forwarded-For names the client; "
                "nobody else's is believed");
    TableOption(app, "--max-lines", o->maxLines, "most query lines per request (default {}); more get 413")
        ->check(CLI::Range(1, 1000000));
    // The upper bound is ten years, 315360000 seconds.
    TableOption(app, "--unknown-ttl", o->unknownTtl,
                "seconds for which a file that the fingerprint query did not find answers \"unknown\" to its "
                "signature query (default {}; 0: never)")
        ->check(CLI::Range(int64_t{0}, int64_t{10} * 365 * 86400));
    TableOption(app, "--confirmations", o->confirmations,
                "distinct networks (IPv4 /24, IPv6 /48) that must agree on a learned signature before it "
                "answers everyone, and that it takes to dispute one (default {})")
        ->check(CLI::Range(1, 1000));
    TableFlag(app, "--full-check", o->fullCheck,
              "read every page of the catalogue before serving, whatever its size (default: up to 64 MiB, "
              "beyond that all but the fingerprints)");
    // maxBer starts without a value, so DefaultText has nothing to show for it. The help is
    // therefore completed here from the matcher's own rate, and TableOption finds no "{}" left.
    TableOption(app, "--max-ber", o->maxBer,
                HelpWithDefault("bit error rate above which a fingerprint never matches (default {})",
                                DefaultText(matching::MatcherParams().decision.maxRate)))
        ->check(CLI::Range(0.0, 0.5));
    CLI::Option* index = TableOption(app, "--index", o->index,
                                     "where the matcher's index is kept between runs (default: the catalogue "
                                     "file's name with .index added; PostgreSQL: none)");
    // An empty name would look like "not given" in ServiceSettingsFrom and quietly choose the
    // default file, so it is refused.
    index->check(
        [](const std::string& v) { return v.empty() ? std::string("takes a file name") : std::string(); });
    TableFlag(app, "--index-in-memory", o->indexInMemory, "keep the index in memory only")->excludes(index);
    // The range only bounds the number; whether that partition exists is checked by
    // CheckPartitions once the catalogue is open.
    CLI::Option* partition =
        TableOption(app, "--partition", o->partition,
                    "hold the index of partition K of a partitioned PostgreSQL catalogue "
                    "and answer fronts only")
            ->check(CLI::Range(0, 1 << 20));
    // A server is either a partition or a front. Serve relies on this when it uses the index for a
    // partition's answers.
    CLI::Option* partitions =
        TableOption(app, "--partitions", o->partitions,
                    "be a front: have fingerprints matched by the partitions' servers at "
                    "URLS (comma-separated, one per partition)")
            ->excludes(partition);
    TableOption(app, "--partition-timeout", o->partitionTimeout,
                "how long a front waits for the partitions, in milliseconds (default {})")
        ->check(CLI::Range(1, 600000))
        ->needs(partitions);

    ServerCommand command;
    command.app = app;
    command.takesConfig = true;
    // app is captured too, because Reload checks the configuration file against this same table.
    // program owns it and has to outlive the run.
    command.run = [o, app] { return Serve(*o, *app); };
    // Has to be called before run: Reload consults these names to decide which keys of the file it
    // must leave alone.
    command.noteFixed = [o](const std::string& name) { o->fixed.insert(name); };
    return command;
}

}  // namespace lumoreco::server
