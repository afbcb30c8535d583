/*
 * Compares a catalogue split over partition servers behind a front with one server that holds it
 * whole, all in this process and over HTTP. It fills a PostgreSQL database with synthetic songs,
 * sets the partitions, then starts the partition servers, the front that reaches them by their
 * URLs, and the whole server. Client threads share one counter over prepared bodies and send each
 * body to both setups, storing times by request index and counting failures and differing answers.
 * The table and ratios are computed after the threads have joined, and the result depends on the
 * answers, not on the speed.
 */
#include "PartitionBench.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchTable.h"
#include "PostgresTestCluster.h"
#include "SyntheticFingerprints.h"
#include "catalogue/CatalogueStore.h"
#include "http/HttpService.h"
#include "service/FanOutFingerprintMatcher.h"
#include "service/IndexHolder.h"
#include "service/PartitionClient.h"
#include "service/PartitionService.h"
#include "service/RecognitionService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"
#include "wire/WireCodec.h"

namespace lumoreco::bench {

namespace {

using Clock = std::chrono::steady_clock;
using namespace lumoreco::server;

// Seeded by k alone, so the words of a song can be made again when requests are built, without
// keeping the whole catalogue's fingerprints in memory.
std::vector<uint32_t> SongWords(size_t k) {
    std::mt19937_64 rng(0x9A27000ULL + k);
    return RandomWalkFingerprint(rng, 947);
}

// One server in this process, as "serve" runs it, on a port of its own.
class LocalServer {
public:
    LocalServer(QueryAnswerer& answerer, size_t threads) : log_(text_) {
        HttpSettings http;
        http.threads = threads;
        http.answeringPerClient = threads;  // every client of the benchmark comes from one address
        std::string error;
        http.trustedProxies.Parse("127.0.0.1", error);
        service_ = std::make_unique<HttpService>(answerer, http, log_);
        port_ = service_->Bind(nullptr);
        // The port is known before the thread starts, so callers can read Port() and Url() as soon
        // as the constructor returns. A port of 0 or less means no thread runs, and the callers
        // check for that.
        if (port_ > 0) runner_ = std::thread([this] { service_->Run(); });
    }
    ~LocalServer() {
        // Stop has to come first: join waits for Run to return. The thread uses service_, so it
        // must have ended before the members are destroyed.
        service_->Stop();
        if (runner_.joinable()) runner_.join();
    }
    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::ostringstream text_;
    RequestLog log_;
    std::unique_ptr<HttpService> service_;
    std::thread runner_;
    int port_ = 0;
};

}  // namespace

bool RunPartitionBench(const PartitionOptions& o, std::ostream& out) {
    std::string why;
    testkit::PostgresTestCluster* cluster = testkit::PostgresTestCluster::Shared(&why);
    if (cluster == nullptr) {
        out << "partition bench cannot run: " << why << "\n";
        return false;
    }
    const std::string uri = cluster->Uri(cluster->NewDatabase());
    auto t0 = Clock::now();
    {
        auto store = OpenCatalogue(uri, OpenMode::CreateIfMissing);
        for (size_t k = 0; k < o.songs; ++k) {
            SongInput song;
            song.fields.path = "/bench/" + std::to_string(k);
            song.fields.title = "Song " + std::to_string(k);
            song.fingerprint = SongWords(k);
            store->PutSong(song, nullptr);
        }
        // Set once the songs are in and before any server opens the catalogue; the enclosing block
        // also closes this store before the servers' connections are opened.
        store->SetPartitions(o.partitions, false, nullptr);
    }
    const double fillSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    // Each server has a catalogue connection of its own, as a process of its own would.
    ServiceSettings settings;
    settings.unknownTtl = std::chrono::seconds(0);
    const size_t threads = o.clients;
    // Each of these refers to objects in the vectors above it. Held by pointer, they stay in place
    // while the vectors grow, and destruction in reverse order stops the servers before their
    // answerers, indexes and stores go. Keep this order of declaration.
    std::vector<std::unique_ptr<CatalogueStore>> stores;
    std::vector<std::unique_ptr<IndexHolder>> indexes;
    std::vector<std::unique_ptr<PartitionService>> answerers;
    std::vector<std::unique_ptr<LocalServer>> partitionServers;
    std::vector<std::string> urls;
    t0 = Clock::now();
    for (size_t p = 0; p < o.partitions; ++p) {
        stores.push_back(OpenCatalogue(uri, OpenMode::MustExist));
        ServiceSettings own = settings;
        own.partition = p;
        indexes.push_back(std::make_unique<IndexHolder>(*stores.back(), own));
        answerers.push_back(std::make_unique<PartitionService>(*indexes.back(), p, own.maxLinesPerQuery));
        partitionServers.push_back(std::make_unique<LocalServer>(*answerers.back(), threads));
        if (partitionServers.back()->Port() <= 0) return false;
        // Pushed in order of p, so urls[p] is the server of partition p.
        urls.push_back(partitionServers.back()->Url());
    }
    // The partitions start one after the other, so this is the sum over all of them, including the
    // binding of their HTTP servers. With four partitions of 0.5 s each it shows 2 s, although
    // separate machines could start them side by side.
    const double partitionStart = std::chrono::duration<double>(Clock::now() - t0).count();
    auto frontStore = OpenCatalogue(uri, OpenMode::MustExist);
    PartitionClient fanOut(urls, std::chrono::milliseconds(5000));
    fanOut.Probe();
    FanOutFingerprintMatcher frontMatcher(fanOut);
    RecognitionService front(*frontStore, settings, frontMatcher);
    LocalServer frontServer(front, threads);
    t0 = Clock::now();
    auto wholeStore = OpenCatalogue(uri, OpenMode::MustExist);
    RecognitionService whole(*wholeStore, settings);
    // Taken before the HTTP server is made, so it covers opening the catalogue and constructing
    // the service.
    const double wholeStart = std::chrono::duration<double>(Clock::now() - t0).count();
    LocalServer wholeServer(whole, threads);
    if (frontServer.Port() <= 0 || wholeServer.Port() <= 0) return false;

    // Even requests: a catalogue song with 10% of its bits flipped; odd: a song it does not
    // hold. No signature, so what is measured is the fingerprint's way and nothing is learned.
    std::vector<std::string> bodies;
    std::mt19937_64 rng(23);
    // Needs at least one song: with 0 the upper bound would wrap round to the largest size_t.
    std::uniform_int_distribution<size_t> pick(0, o.songs - 1);
    for (size_t r = 0; r < o.requests; ++r) {
        const auto words = r % 2 == 0 ? DegradedExcerpt(rng, SongWords(pick(rng)), 100, 256, 0.10)
                                      : RandomWalkFingerprint(rng, 256);
        // All bodies are built and encoded before the clients start, so this work is not in the
        // measured times.
        bodies.push_back(EncodeAnswerText(testkit::FingerprintLine(0, 0, words)));
    }
    // Paired and interleaved: every request goes to both setups one after the other, the first
    // of the two alternating, from the same client thread.
    std::vector<double> frontUs(bodies.size());
    std::vector<double> wholeUs(bodies.size());
    std::atomic<size_t> next{0};
    std::atomic<size_t> differ{0};
    std::atomic<size_t> failed{0};
    std::vector<std::thread> clients;
    for (size_t c = 0; c < o.clients; ++c) {
        clients.emplace_back([&] {
            httplib::Client toFront("127.0.0.1", frontServer.Port());
            httplib::Client toWhole("127.0.0.1", wholeServer.Port());
            for (httplib::Client* client : {&toFront, &toWhole}) {
                client->set_keep_alive(true);
                client->set_tcp_nodelay(true);
            }
            // The atomic counter hands each index to one client only, so the threads write to
            // different elements of frontUs and wholeUs and need no lock.
            for (size_t k = next++; k < bodies.size(); k = next++) {
                std::string answers[2];
                for (int turn = 0; turn < 2; ++turn) {
                    // The order changes every two requests, since the parity of k already decides
                    // known or unknown: k = 0 and 1 go to the front first, k = 2 and 3 to the
                    // whole server first. With k % 2 here, known songs would always meet the same
                    // setup first.
                    const bool toTheFront = (turn == 0) == (k % 4 < 2);
                    const auto a = Clock::now();
                    const auto res = (toTheFront ? toFront : toWhole).Post("/", bodies[k], "text/plain");
                    (toTheFront ? frontUs : wholeUs)[k] =
                        std::chrono::duration<double, std::micro>(Clock::now() - a).count();
                    // The time of a failed request stays in the results, and its answer stays
                    // empty. If just one of the two fails, the pair normally counts as differing
                    // too; if both fail, the empty answers are equal and only failed rises, by
                    // two.
                    if (!res || res->status != 200) {
                        ++failed;
                        continue;
                    }
                    answers[toTheFront ? 0 : 1] = res->body;
                }
                if (answers[0] != answers[1]) ++differ;
            }
        });
    }
    // After the joins the time vectors can be read without synchronisation.
    for (auto& t : clients) t.join();

    // Parity 0 picks the known songs and 1 the unknown ones, matching how the bodies were built.
    // Fewer than two requests leave a part empty.
    const auto split = [&](const std::vector<double>& all, size_t parity) {
        std::vector<double> part;
        for (size_t k = parity; k < all.size(); k += 2) part.push_back(all[k]);
        return part;
    };
    out << "## Partitions against one server (" << o.songs << " synthetic songs in PostgreSQL, "
        << o.partitions
        << " partitions and a front against one server of the whole catalogue, all in one process over HTTP "
           "on "
           "the loopback; "
        << o.clients << " clients, " << threads << " answering threads per server; every request to both, "
        << "paired and interleaved)\n\n";
    BenchTable table(
        {"setup", "start s", "known p50 us", "known p99 us", "unknown p50 us", "unknown p99 us"});
    const auto row = [&](const std::string& name, double start, const std::vector<double>& us) {
        const auto known = split(us, 0);
        const auto unknown = split(us, 1);
        table.Row({name, Fixed(start, 2), Fixed(Percentile(known, 0.5), 0), Fixed(Percentile(known, 0.99), 0),
                   Fixed(Percentile(unknown, 0.5), 0), Fixed(Percentile(unknown, 0.99), 0)});
    };
    row("one server", wholeStart, wholeUs);
    row("front + " + std::to_string(o.partitions) + " partitions", partitionStart, frontUs);
    table.Print(out);
    std::vector<double> ratios;
    for (size_t parity = 0; parity < 2; ++parity) {
        // A ratio of two medians, not a median of paired ratios: 300 µs at the front against 200
        // µs at the one server gives 1.50, and above 1 the front is slower.
        ratios.push_back(Percentile(split(frontUs, parity), 0.5) / Percentile(split(wholeUs, parity), 0.5));
    }
    out << "\np50 front/one server: known " << Fixed(ratios[0], 2) << ", unknown " << Fixed(ratios[1], 2)
        << "; answers that differ: " << differ.load() << " of " << bodies.size()
        << ", failed requests: " << failed.load() << "; catalogue filled in " << Fixed(fillSeconds, 1)
        << " s\n";
    testkit::PostgresTestCluster::StopShared();
    // Slowness does not fail the bench; one failed request or one differing answer does.
    return failed == 0 && differ == 0;
}

}  // namespace lumoreco::bench
