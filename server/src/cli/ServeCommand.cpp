#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "cli/Arguments.h"
#include "cli/ServerCommands.h"
#include "cli/ShutdownSignals.h"
#include "http/HttpService.h"
#include "service/PartitionClient.h"
#include "service/PartitionService.h"
#include "service/RecognitionService.h"
#include "service/RequestLog.h"

namespace lumoreco::server {

std::string ServeUsage() {
    char ber[16];
    std::snprintf(ber, sizeof ber, "%.2f", matching::MatcherParams().decision.maxRate);
    return std::string(
               "Usage: lumoreco-server serve --db FILE [OPTIONS]\n"
               "\n"
               "Answers recognition queries from the catalogue FILE over HTTP (a POST to any path).\n"
               "Logs one line per request on stderr, and one per fingerprint line with the matcher's\n"
               "decision (score and reason); SIGINT or SIGTERM stop it cleanly.\n"
               "\n"
               "Options:\n"
               "  --listen HOST:PORT   address to listen on (default 127.0.0.1:8080; port 0: any free one)\n"
               "  --port-file FILE     write the port listened on into FILE once listening\n"
               "  --threads N          answering threads (default: the number of processors)\n"
               "  --max-body BYTES     largest request body, whatever its coding (default 4194304);\n"
               "                       larger ones get 413\n"
               "  --max-body-memory B  request bodies held at once, all together (default 33554432);\n"
               "                       a body past it is refused with 503\n"
               "  --max-headers N      most header fields in a request (default 64); more get 431\n"
               "  --max-header-bytes B longest request head (default 16384); longer ones get 431\n"
               "  --max-connections N  open connections in all (default 1024)\n"
               "  --max-connections-per-client N\n"
               "                       open connections from one client address (default 32)\n"
               "  --request-timeout S  seconds a connection has to deliver a whole request, head and\n"
               "                       body, counted from its opening or its previous answer (default 15)\n"
               "  --idle-timeout S     seconds without a byte either way that close a connection (default "
               "10)\n"
               "  --trusted-proxy LIST proxies (addresses or networks, comma-separated) whose\n"
               "                       X-Forwarded-For names the client; nobody else's is believed\n"
               "  --max-lines N        most query lines per request (default 1000); more get 413\n"
               "  --unknown-ttl S      seconds for which a file that the fingerprint query did not find\n"
               "                       answers \"unknown\" to its signature query (default 600; 0: never)\n"
               "  --confirmations N    distinct clients that must agree on a learned signature before\n"
               "                       it answers everyone (default 2; see server/README.md)\n"
               "  --full-check         read every page of the catalogue before serving, whatever its\n"
               "                       size (default: up to 64 MiB, beyond that all but the fingerprints)\n"
               "  --max-ber R          bit error rate above which a fingerprint never matches\n"
               "                       (default ") +
           ber +
           ", measured: see server/README.md)\n"
           "  --index FILE         where the matcher's index is kept between runs (default: the\n"
           "                       catalogue file's name with .index added; a PostgreSQL catalogue:\n"
           "                       none); an index there of the catalogue's current state is mapped\n"
           "                       at start instead of being built\n"
           "  --index-in-memory    keep the index in memory only\n"
           "\n"
           "A catalogue in PostgreSQL, cut into partitions (lumoreco-server partitions), can be served by\n"
           "one server per partition and a front that asks them all (see server/README.md):\n"
           "  --partition K        hold the index of partition K only and answer fronts, nothing else\n"
           "  --partitions URLS    be a front: answer signatures and learn from the catalogue, and have\n"
           "                       fingerprints matched by the partitions' servers at URLS "
           "(comma-separated,\n"
           "                       one per partition)\n"
           "  --partition-timeout MS  how long a front waits for the partitions (default 2000); a\n"
           "                       request whose fingerprints they did not all answer gets 503\n"
           "\n"
           "Exit codes: 0 stopped by a signal, 1 catalogue or listen error, 2 wrong command line\n";
}

namespace {

// Reading and writing connections is light next to answering: one event thread for every four
// answering threads, at most four.
size_t IoThreadsFor(size_t threads) { return std::clamp<size_t>(threads / 4, 1, 4); }

// Every connection is a descriptor; the usual soft limit of 1024 would cap the server below its
// own connection limit, so the soft limit is raised as far as the hard one allows.
void RaiseDescriptorLimit(size_t connections, RequestLog& log) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < connections + 64) {
        log.Message("warning: only " + std::to_string(limit.rlim_cur) + " descriptors allowed for " +
                    std::to_string(connections) + " connections");
    }
}

int Usage(const std::string& error) {
    std::cerr << "lumoreco-server serve: " << error << "\n" << ServeUsage();
    return kExitUsage;
}

}  // namespace

int RunServeCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args,
                        {"--db",
                         "--listen",
                         "--port-file",
                         "--threads",
                         "--max-body",
                         "--max-lines",
                         "--unknown-ttl",
                         "--max-ber",
                         "--confirmations",
                         "--index",
                         "--max-headers",
                         "--max-header-bytes",
                         "--max-connections",
                         "--max-connections-per-client",
                         "--request-timeout",
                         "--idle-timeout",
                         "--trusted-proxy",
                         "--max-body-memory",
                         "--partition",
                         "--partitions",
                         "--partition-timeout"},
                        {"--full-check", "--index-in-memory"}, parsed, error)) {
        return Usage(error);
    }
    if (parsed.Has("--help")) {
        std::cout << ServeUsage();
        return kExitOk;
    }
    if (!parsed.operands.empty()) return Usage("unexpected argument " + parsed.operands[0]);
    const auto db = parsed.Option("--db");
    if (!db) return Usage("needs --db FILE");

    HttpSettings http;
    http.port = 8080;
    http.threads = std::max(1u, std::thread::hardware_concurrency());
    http.ioThreads = IoThreadsFor(http.threads);
    ServiceSettings service;
    long long n = 0;
    if (const auto v = parsed.Option("--listen"); v && !ParseListenAddress(*v, http.host, http.port)) {
        return Usage("--listen takes HOST:PORT");
    }
    if (const auto v = parsed.Option("--threads")) {
        if (!ParseCount(*v, 1, 1024, n)) return Usage("--threads takes 1 to 1024");
        http.threads = static_cast<size_t>(n);
        http.ioThreads = IoThreadsFor(http.threads);
    }
    if (const auto v = parsed.Option("--max-body")) {
        if (!ParseCount(*v, 16, 1LL << 30, n)) return Usage("--max-body takes 16 to 1073741824");
        http.head.maxBodyBytes = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-body-memory")) {
        if (!ParseCount(*v, 16, 1LL << 40, n)) return Usage("--max-body-memory takes 16 to 1099511627776");
        http.maxBufferedBodyBytes = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-headers")) {
        if (!ParseCount(*v, 4, 10000, n)) return Usage("--max-headers takes 4 to 10000");
        http.head.maxHeaderCount = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-header-bytes")) {
        if (!ParseCount(*v, 256, 1 << 20, n)) return Usage("--max-header-bytes takes 256 to 1048576");
        http.head.maxHeaderBytes = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-connections")) {
        if (!ParseCount(*v, 1, 1000000, n)) return Usage("--max-connections takes 1 to 1000000");
        http.maxConnections = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-connections-per-client")) {
        if (!ParseCount(*v, 1, 1000000, n)) return Usage("--max-connections-per-client takes 1 to 1000000");
        http.connection.maxPerAddress = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--request-timeout")) {
        if (!ParseCount(*v, 1, 3600, n)) return Usage("--request-timeout takes 1 to 3600 seconds");
        http.connection.requestTimeout = std::chrono::seconds(n);
    }
    if (const auto v = parsed.Option("--idle-timeout")) {
        if (!ParseCount(*v, 1, 3600, n)) return Usage("--idle-timeout takes 1 to 3600 seconds");
        http.idleTimeout = std::chrono::seconds(n);
    }
    if (const auto v = parsed.Option("--trusted-proxy")) {
        if (!http.trustedProxies.Parse(*v, error)) return Usage("--trusted-proxy: " + error);
    }
    if (const auto v = parsed.Option("--max-lines")) {
        if (!ParseCount(*v, 1, 1000000, n)) return Usage("--max-lines takes 1 to 1000000");
        service.maxLinesPerQuery = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--unknown-ttl")) {
        if (!ParseCount(*v, 0, 10LL * 365 * 86400, n)) return Usage("--unknown-ttl takes seconds");
        service.unknownTtl = std::chrono::seconds(n);
    }
    if (const auto v = parsed.Option("--confirmations")) {
        if (!ParseCount(*v, 1, 1000, n)) return Usage("--confirmations takes 1 to 1000");
        service.learning.confirmations = static_cast<size_t>(n);
    }
    if (const auto v = parsed.Option("--max-ber")) {
        double rate = 0;
        if (!ParseRate(*v, 0, 0.5, rate)) return Usage("--max-ber takes a rate from 0 to 0.5");
        service.matcher.decision.CapRate(rate);
    }

    if (parsed.Has("--index-in-memory")) {
        if (parsed.Option("--index")) return Usage("--index and --index-in-memory exclude each other");
    } else if (const auto v = parsed.Option("--index")) {
        if (v->empty()) return Usage("--index takes a file name");
        service.indexFile = *v;
    } else if (!IsPostgresLocation(*db)) {
        service.indexFile = *db + ".index";
    }
    service.indexThreads = std::max(1u, std::thread::hardware_concurrency());
    // A mapped index file answers signature lines at once, whatever its size; fingerprint lines
    // wait for its check.
    service.verifyInBackground = true;

    std::optional<size_t> partition;
    std::vector<std::string> partitionUrls;
    std::chrono::milliseconds partitionTimeout{2000};
    if (const auto v = parsed.Option("--partition")) {
        if (!ParseCount(*v, 0, 1 << 20, n)) return Usage("--partition takes a partition number");
        partition = static_cast<size_t>(n);
        service.partition = partition;
    }
    if (const auto v = parsed.Option("--partitions")) {
        if (partition) return Usage("--partition and --partitions exclude each other");
        if (!ParsePartitionUrls(*v, partitionUrls, error)) return Usage("--partitions: " + error);
    }
    if (const auto v = parsed.Option("--partition-timeout")) {
        if (partitionUrls.empty()) return Usage("--partition-timeout is for a front (--partitions)");
        if (!ParseCount(*v, 1, 600000, n)) return Usage("--partition-timeout takes 1 to 600000 milliseconds");
        partitionTimeout = std::chrono::milliseconds(n);
    }
    if (!partitionUrls.empty() && parsed.Option("--index")) {
        return Usage("a front holds no index: --index is for a server of the catalogue or of a partition");
    }

    RequestLog log(std::cerr);
    RaiseDescriptorLimit(http.maxConnections, log);
    // Request bodies of up to megabytes come and go; allocated apart from the heap, each goes back
    // to the system when freed. Left to adapt, the allocator would move its threshold above them
    // after the first and keep a flood's worth of freed bodies resident.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    try {
        // Signals are blocked before any thread starts, so every worker inherits the mask. The
        // handler stops the server under stopMutex, and the server is let go under it too, so a
        // signal that comes as Run returns never reaches a server that is being destroyed.
        std::mutex stopMutex;
        HttpService* running = nullptr;
        bool stopped = false;
        // Also ends a build of the index at start, which can take a while.
        std::atomic<bool> stopping{false};
        service.cancel = &stopping;
        ShutdownSignals signals([&](int signal) {
            log.Message("signal " + std::to_string(signal) + ": stopping");
            stopping = true;
            std::lock_guard<std::mutex> lock(stopMutex);
            stopped = true;
            if (running != nullptr) running->Stop();
        });

        const auto store = OpenCatalogue(*db, OpenMode::MustExist);
        const auto checkStart = std::chrono::steady_clock::now();
        const CatalogueCheck check =
            store->Check(parsed.Has("--full-check") ? UINT64_MAX : kDefaultFullCheckBytes);
        if (!check.damage.empty()) {
            std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(*db)
                      << "' is damaged, not served: " << check.damage << "\n";
            return kExitFailure;
        }
        char took[32];
        std::snprintf(
            took, sizeof took, "%.0f ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - checkStart).count());
        log.Message("catalogue checked (" + check.extent + ") in " + took);
        // The partitions are the catalogue's: a front must know every one, and a partition's
        // server must serve one that exists.
        std::string role;
        if (partition || !partitionUrls.empty()) {
            const PartitionLayout layout = store->Partitions();
            if (layout.songs.empty()) {
                std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(*db)
                          << "' is not cut into partitions (lumoreco-server partitions --db ... --count N)\n";
                return kExitFailure;
            }
            if (partition && *partition >= layout.songs.size()) {
                std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(*db) << "' has "
                          << layout.songs.size() << " partitions, numbered from 0; there is no partition "
                          << *partition << "\n";
                return kExitFailure;
            }
            if (!partitionUrls.empty() && partitionUrls.size() != layout.songs.size()) {
                std::cerr << "lumoreco-server serve: catalogue '" << ShownLocation(*db) << "' has "
                          << layout.songs.size() << " partitions, but --partitions names "
                          << partitionUrls.size() << " servers\n";
                return kExitFailure;
            }
            if (layout.unplaced > 0) {
                log.Message(std::to_string(layout.unplaced) +
                            " songs are in no partition and are found by signature only; "
                            "lumoreco-server partitions places them");
            }
            role = partition ? "partition " + std::to_string(*partition) + " of " : "front of ";
        }
        std::unique_ptr<PartitionClient> partitions;
        if (!partitionUrls.empty()) {
            partitions = std::make_unique<PartitionClient>(partitionUrls, partitionTimeout);
            log.Message(partitions->Probe());
        }
        RecognitionService recognition(*store, service, partitions.get());
        if (!partitions) log.Message("index " + recognition.IndexOrigin());
        std::unique_ptr<PartitionService> partitionAnswers;
        if (partition)
            partitionAnswers =
                std::make_unique<PartitionService>(recognition, *partition, service.maxLinesPerQuery);
        QueryAnswerer& answerer = partitionAnswers ? static_cast<QueryAnswerer&>(*partitionAnswers)
                                                   : static_cast<QueryAnswerer&>(recognition);
        HttpService server(answerer, http, log);
        const int port = server.Bind(&error);
        if (port < 0) {
            std::cerr << "lumoreco-server serve: " << error << "\n";
            return kExitFailure;
        }
        if (const auto portFile = parsed.Option("--port-file")) {
            std::ofstream out(*portFile, std::ios::trunc);
            out << port << "\n";
            if (!out) {
                std::cerr << "lumoreco-server serve: cannot write " << *portFile << "\n";
                return kExitFailure;
            }
        }
        log.Message("serving " + std::to_string(recognition.IndexedSongs()) + " songs of " + role +
                    ShownLocation(*db) + " on " + http.host + ":" + std::to_string(port) + " with " +
                    std::to_string(http.threads) + " workers");
        {
            std::lock_guard<std::mutex> lock(stopMutex);
            running = &server;
            if (stopped) server.Stop();
        }
        const bool ok = server.Run();
        bool stoppedBySignal = false;
        {
            std::lock_guard<std::mutex> lock(stopMutex);
            running = nullptr;
            stoppedBySignal = stopped;
        }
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
        log.Message("stopped while building the index");
        return kExitOk;
    }
}

}  // namespace lumoreco::server
