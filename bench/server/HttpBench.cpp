#include "HttpBench.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "LoopbackClient.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "http/HttpService.h"
#include "service/RecognitionService.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool RunHttpBench(const HttpOptions& o, std::ostream& out) {
    using namespace lumoreco::server;
    std::filesystem::create_directories(o.workDir);
    const std::string db = o.workDir + "/http-bench.db";
    // Song k's words come from a generator of its own, so that a query can make them again
    // instead of the benchmark holding the catalogue's words a second time.
    const auto songWords = [](size_t k) {
        std::mt19937_64 songRng(0x5EED0000ULL + k);
        return RandomWalkFingerprint(songRng, 947);
    };
    // A catalogue of this many songs from an earlier run is used again: writing one song is a
    // committed transaction of its own, minutes for a hundred thousand.
    bool reuse = false;
    if (std::filesystem::exists(db)) {
        try {
            reuse = OpenCatalogue(db, OpenMode::MustExist)->SongCount() == o.songs;
        } catch (const CatalogueError&) {
        }
    }
    if (!reuse) {
        for (const char* suffix : {"", "-wal", "-shm", ".index"}) std::filesystem::remove(db + suffix);
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        for (size_t k = 0; k < o.songs; ++k) {
            SongInput song;
            song.fields.path = "/bench/" + std::to_string(k);
            song.fields.title = "Song " + std::to_string(k);
            song.fingerprint = songWords(k);
            store->PutSong(song, nullptr);
        }
    }
    auto store = OpenCatalogue(db, OpenMode::MustExist);
    ServiceSettings settings;
    settings.unknownTtl = std::chrono::seconds(0);
    // As serve keeps it: the index file beside the catalogue, built on every processor.
    settings.indexFile = db + ".index";
    settings.indexThreads = std::max(1u, std::thread::hardware_concurrency());
    std::filesystem::remove(settings.indexFile);
    // The start of a server: building the index, then, as after a restart, mapping it.
    auto t0 = Clock::now();
    auto first = std::make_unique<RecognitionService>(*store, settings);
    const double buildStart = std::chrono::duration<double>(Clock::now() - t0).count();
    first.reset();
    t0 = Clock::now();
    RecognitionService recognition(*store, settings);
    const double mappedStart = std::chrono::duration<double>(Clock::now() - t0).count();
    std::ostringstream logText;
    RequestLog log(logText);
    HttpSettings http;
    http.threads = o.clients;
    HttpService service(recognition, http, log);
    const int port = service.Bind(nullptr);
    if (port <= 0) return false;
    std::thread runner([&] { service.Run(); });

    // Half catalogue songs (bits flipped, signatures never seen, so every one is matched by its
    // fingerprint), half unknown songs.
    std::vector<std::string> bodies;
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<size_t> pick(0, o.songs - 1);
    for (size_t r = 0; r < o.requests; ++r) {
        const auto words = r % 2 == 0 ? DegradedExcerpt(rng, songWords(pick(rng)), 0, 256, 0.10)
                                      : RandomWalkFingerprint(rng, 256);
        bodies.push_back(EncodeAnswerText(BenchFingerprintLine(static_cast<uint32_t>(r + 1), 1, words)));
    }
    std::vector<double> latencies(bodies.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> answered{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (size_t c = 0; c < o.clients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);  // as curl, the library's transport, does
            for (size_t k = next++; k < bodies.size(); k = next++) {
                const auto a = Clock::now();
                const auto res = client.Post("/", bodies[k], "text/plain");
                latencies[k] = std::chrono::duration<double, std::micro>(Clock::now() - a).count();
                if (res && res->status == 200) ++answered;
            }
        });
    }
    for (auto& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    service.Stop();
    runner.join();

    std::sort(latencies.begin(), latencies.end());
    out << "## Whole server path (HTTP on loopback, one kind-1 line a request, " << o.clients
        << " clients and workers, SQLite catalogue of synthetic songs)\n\n";
    BenchTable table({"songs", "start s (index built)", "start s (index mapped)", "requests", "answered",
                      "requests/s", "p50 us", "p99 us"});
    table.Row({std::to_string(o.songs), Fixed(buildStart, 2), Fixed(mappedStart, 3),
               std::to_string(bodies.size()), std::to_string(answered.load()),
               Fixed(static_cast<double>(bodies.size()) / seconds, 0),
               Fixed(latencies[latencies.size() / 2], 1),
               Fixed(latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)], 1)});
    table.Print(out);
    return answered == bodies.size();
}

}  // namespace lumoreco::bench
