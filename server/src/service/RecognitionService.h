// What the server answers: one answer line per query line, in query order.
//
// Signature lines (kind 0): a signature that the catalogue knows for the asking client answers
// 1 with the song; one that a fingerprint query of the same client recently found unknown
// answers 2; anything else answers 0, which tells the client to send the fingerprint.
// Signature lines are answered, in this order, by an ingested signature, by the client's own
// claim, by its own finding that the file is unknown, and by a learned signature that enough
// networks confirmed; a share of the clients that a learned signature would answer are sent to
// their fingerprint instead, so that learned bindings keep being checked (LearningRules).
// Fingerprint lines (kind 1): an ingested signature answers at once; otherwise the fingerprint
// is matched, whatever was learned about the signature, so that a wrong binding meets the
// evidence against it. A match answers 1 and becomes the client's claim on the file's
// signature, so that its next signature query for the file settles at once; no match answers 2
// and, when the fingerprint carried enough to match, marks the file unknown for the client. A
// fingerprint with nothing to match (zeros, silence) is answered by the signature if anything
// is, else 2. A line that cannot be read answers 2 when it begins as a fingerprint line, else 0.
//
// What a client teaches reaches other clients only once enough distinct networks agree
// (catalogue/SignatureLearning.h), and what it found unknown is remembered for it alone. Claims
// go to the catalogue off the answer path (LearningQueue): no answer waits for a commit, and a
// claim that cannot be queued or written is counted while the answers go out all the same.
//
// Every request has a deadline (RequestContext). Past it, signature lines not yet answered
// answer 0 (the client goes on to their fingerprint query), and a fingerprint line not yet
// settled fails the whole request (QueryStatus::Unsettled): the client would read any answer
// but 1 to a fingerprint line as "not recognised". Fingerprints are matched on their first
// kMaxFingerprintWords words, what the client sends; longer lists are cut, never refused.
//
// A front of partitions (constructed with a FingerprintFanOut) holds no index: it answers
// signature lines, learns and remembers unknown files as above, and has the fingerprint lines of
// a request matched by every partition in one round; a partition that does not answer leaves
// them unsettled. A partition's server holds the index of its partition only
// (ServiceSettings::partition) and answers the front through PartitionService.
//
// Answer fields beyond title, artist and album: 4 year, 5 track, 6 genre, 7 how the song was
// recognised ("sig" or "fp"), 8 playing time in seconds, 9 comment.
#ifndef LUMORECO_SERVER_SERVICE_RECOGNITION_SERVICE_H
#define LUMORECO_SERVER_SERVICE_RECOGNITION_SERVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/CatalogueStore.h"
#include "matching/FingerprintIndex.h"
#include "metrics/MetricsRegistry.h"
#include "service/FingerprintFanOut.h"
#include "service/LearningQueue.h"
#include "service/RequestContext.h"
#include "service/UnknownSignatureCache.h"
#include "wire/QueryLine.h"

namespace lumoreco::server {

struct ServiceSettings {
    size_t maxLinesPerQuery = 1000;
    std::chrono::seconds unknownTtl{600};
    size_t unknownCapacity = 100000;
    size_t unknownPerClient = 10000;
    LearningRules learning;
    LearningQueueSettings learningQueue;
    // Picks which clients verify a learned signature (LearningRules::verifyShare); 0: the one
    // every server uses.
    uint64_t verificationSeed = 0;
    matching::MatcherParams matcher;
    // Where the matcher's index is kept between runs (empty: in memory only). An index there
    // that was built from the catalogue's current state, with the same settings, is mapped at
    // start instead of being built; every build writes it anew.
    std::string indexFile;
    size_t indexThreads = 1;  // for building the index
    // Index only the songs of this partition of the catalogue (PostgresPartitions.h).
    std::optional<size_t> partition;
    // A rebuild that took longer than this last time runs beside the queries, which keep the
    // index they hold until it is done; a quicker one is done before the query that noticed the
    // change, so that a song added a moment ago is found by it.
    std::chrono::milliseconds inlineRebuild{1000};
    // Where the service counts what it learned and shows its index (GET /metrics); none: the
    // service keeps counts of its own that nobody reads. Must outlive the service.
    MetricsRegistry* metrics = nullptr;
    // How an index mapped from indexFile is checked against its checksums: before the service
    // is constructed (false), or beside the answers (true), so that a server of millions of
    // songs answers signature lines at once; fingerprint lines then wait for the check (within
    // their deadline), and a file that fails it is built anew.
    bool verifyInBackground = false;
    // How often the catalogue's state is looked at to rebuild the index (and so what /health
    // counts) soon after a change, also without queries; 0: only when a fingerprint query comes.
    std::chrono::milliseconds watchInterval{500};
    // Set by another thread when the program stops: a build of the index in progress gives up
    // within milliseconds (the constructor throws matching::IndexBuildCancelled).
    const std::atomic<bool>* cancel = nullptr;
};

// How the matcher decided one fingerprint line; the request log shows one line for each.
struct LineDecision {
    size_t line = 0;  // from 0, in the request's order
    bool matched = false;
    uint32_t songId = 0;  // the best candidate's, also when it did not match (0: none)
    double score = 0;
    double bitErrorRate = 1.0;
    matching::MatchReason reason = matching::MatchReason::NoQuery;
};

struct QueryStats {
    size_t lines = 0;        // a refused query stops counting one past its limit
    size_t found = 0;        // code 1
    size_t bySignature = 0;  // of those, settled by their signature (the others by fingerprint)
    size_t unknown = 0;      // code 2
    size_t open = 0;         // code 0
    size_t unreadable = 0;   // lines that could not be parsed (counted in their code as well)
    size_t learned = 0;      // claims on signatures from fingerprint matches, queued for the catalogue
    size_t learnFailed = 0;  // claims dropped by a full queue (the answers went out)
    size_t verifying = 0;    // of the open lines, learned signatures sent to be verified
    std::string failure;     // why the request could not be answered (a front: which partition failed)
    std::vector<LineDecision> decisions;  // fingerprint lines the matcher here decided
};

// The most fingerprint words of a query line that are matched.
inline constexpr size_t kMaxFingerprintWords = 256;

enum class QueryStatus {
    Ok,
    TooManyLines,
    Unsettled,  // the deadline passed before every fingerprint line was settled (HTTP 503)
    Malformed,  // the body is not what this server answers (HTTP 400)
};

// One request's answer in the making: its lines read once, then answered a few at a time in
// their order, so that the HTTP side can take turns between the lines of many clients' requests.
// Each line is answered as it would be with the request answered in one go: after the lines
// before it (whose claims and unknown files it sees), within the request's deadline.
struct QueryInProgress {
    RequestContext context;
    // Views into the decoded body, which the caller keeps until the query is done.
    std::vector<std::string_view> lines;
    std::vector<std::optional<PartitionMatch>> remote;  // a front's matches, by line
    size_t next = 0;                                    // the first line not yet answered
    std::optional<QueryStatus> status;                  // once the query is done; answer is whole with Ok
    std::string answer;
    QueryStats stats;
};

// What the HTTP side asks: the answer text for one decoded body, and what /health reports.
class QueryAnswerer {
public:
    virtual ~QueryAnswerer() = default;
    // The answer is complete only with Ok.
    virtual QueryStatus Answer(const RequestContext& context, std::string_view body, std::string& answer,
                               QueryStats& stats) = 0;
    virtual size_t IndexedSongs() const = 0;

    // The same answer in parts: Begin reads the body (whose text must outlive the query), then
    // each Continue answers up to `lines` more lines, until the query's status is set. An
    // answerer that does not answer in parts answers the whole body in Begin.
    virtual void Begin(QueryInProgress& query, std::string_view body) {
        query.status = Answer(query.context, body, query.answer, query.stats);
    }
    virtual void Continue(QueryInProgress& query, size_t lines) {
        (void)query;
        (void)lines;
    }
};

class RecognitionService final : public QueryAnswerer {
public:
    // Builds the matcher from the store's fingerprints (or maps the index file of the catalogue's
    // state), or, given partitions, none: their fingerprints are matched there. Throws
    // matching::IndexBuildCancelled when ServiceSettings::cancel stopped the build.
    RecognitionService(CatalogueStore& store, ServiceSettings settings,
                       FingerprintFanOut* partitions = nullptr);
    // Waits for a rebuild or a check in progress.
    ~RecognitionService() override;
    RecognitionService(const RecognitionService&) = delete;
    RecognitionService& operator=(const RecognitionService&) = delete;

    // The answer text for one decoded query body. answer is complete only with Ok.
    QueryStatus Answer(const RequestContext& context, std::string_view body, std::string& answer,
                       QueryStats& stats) override;
    // The same in parts: Begin splits the lines, checks their count, readies the index (and, on
    // a front, has every fingerprint line matched by the partitions in one round); Continue
    // answers the next lines.
    void Begin(QueryInProgress& query, std::string_view body) override;
    void Continue(QueryInProgress& query, size_t lines) override;

    // Rebuilds the matcher if the catalogue changed since it was built (also by another
    // process), before returning or, when the last build was slow, on a thread of its own
    // (ServiceSettings::inlineRebuild). Called before every query that carries a fingerprint,
    // and by the watcher (ServiceSettings::watchInterval).
    void RefreshIndex();

    // The index fingerprints are matched against, once there is one: at start an index file
    // may still be being checked (ServiceSettings::verifyInBackground). nullptr when none came
    // before the deadline.
    std::shared_ptr<const matching::FingerprintIndex> WaitForIndex(const RequestContext& context) const;

    // The songs of the index in place (or of the index file being checked at start).
    size_t IndexedSongs() const override;

    // How the current index came to be, for the operator: mapped from the index file, or
    // built and why.
    std::string IndexOrigin() const;

    // Returns once every claim queued so far has been committed or refused.
    void FlushLearning();
    LearningCounts Learning() const;

private:
    // Whom a request's answers are for and what its claims count for (ClientKey.h).
    struct Asker {
        std::string client;
        std::string network;
    };

    // false when the line is a fingerprint line that the deadline left unsettled.
    // remote: the partitions' best match for the line when it is a fingerprint line of a front.
    bool AnswerLine(const RequestContext& context, const Asker& asker, std::string_view text, size_t number,
                    const PartitionMatch* remote, std::string& answer, QueryStats& stats);
    // A front's round to the partitions for every fingerprint line; remote stays empty when it
    // failed (stats.failure says why).
    void MatchOnPartitions(const RequestContext& context, const std::vector<std::string_view>& lines,
                           std::vector<std::optional<PartitionMatch>>& remote, QueryStats& stats);
    std::string AnswerSignature(const Asker& asker, const QueryLine& line, QueryStats& stats);
    // nullopt: a front's line that the partitions left unmatched.
    std::optional<std::string> AnswerFingerprint(const Asker& asker, QueryLine& line, size_t number,
                                                 const PartitionMatch* remote, QueryStats& stats);
    // The song of the client's own claim on the signature, committed or on its way.
    std::optional<SongFields> OwnClaim(const Asker& asker, const QueryLine& line);
    // Whether this client is one of those that verify a learned signature behind `networks`.
    bool Verifies(const Asker& asker, const QueryLine& line, size_t networks) const;
    void Learn(const Asker& asker, const QueryLine& line, uint32_t songId, QueryStats& stats);
    // One claim in the metrics, by its outcome; nullopt: the catalogue could not take it.
    void CountClaim(std::optional<LearnOutcome> outcome);
    // evidence is the answer's field 10 (AnswerFields::evidence).
    std::string FoundLine(const SongFields& song, const char* method, QueryKind kind, QueryStats& stats,
                          const std::string& evidence);
    std::shared_ptr<const matching::FingerprintIndex> Index() const;

    struct BuiltIndex {
        std::shared_ptr<const matching::FingerprintIndex> index;
        std::string origin;
        std::chrono::steady_clock::duration took{};
    };
    // Which songs the index holds, as IndexStorage::subset says it.
    uint64_t IndexSubset() const;
    // The index of the catalogue in this state: mapped from the index file (unless tryFile is
    // false) or built.
    BuiltIndex MakeIndex(const CatalogueState& state, bool tryFile = true) const;
    // With rebuildMutex_ held.
    void Install(BuiltIndex built, const CatalogueState& state);
    // Starts the service from an index file whose sections are checked on rebuilder_; false when
    // there is no such file of the catalogue's state.
    bool StartFromFileCheckedBeside();
    void WatchCatalogue();

    CatalogueStore& store_;
    ServiceSettings settings_;
    MetricsRegistry ownMetrics_;  // when the settings name none
    MetricsRegistry& metrics_;
    FingerprintFanOut* const partitions_;
    UnknownSignatureCache unknown_;
    uint64_t verificationSeed_;
    std::mutex rebuildMutex_;  // guards what follows down to the origin
    std::chrono::steady_clock::duration lastBuild_{};
    std::atomic<int64_t> installedChanges_{-1};      // for the metrics, read without the lock
    std::atomic<double> lastBuildSeconds_{0};        // the same
    std::atomic<double> installedAtUnixSeconds_{0};  // the same
    bool rebuilding_ = false;                        // on rebuilder_
    std::thread rebuilder_;
    mutable std::mutex originMutex_;  // guards the origin and the state
    std::string indexOrigin_;
    CatalogueState indexedState_;  // what the index in place (or being put in place) is of
    std::shared_ptr<const matching::FingerprintIndex> index_;
    std::atomic<size_t> pendingSongs_{0};  // of an index file being checked at start
    // Fingerprint lines that came before any index wait here for one.
    mutable std::mutex readyMutex_;
    mutable std::condition_variable ready_;
    // The watcher, told to end by stopping_.
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_ = false;
    std::thread watcher_;
    // Last: it is destroyed first, committing what is queued while everything else still stands.
    LearningQueue learning_;
};

// Builds a frozen matcher over every fingerprint of the store, or of one partition's songs, kept
// where storage says.
std::shared_ptr<const matching::FingerprintIndex> BuildIndex(CatalogueStore& store,
                                                             const matching::MatcherParams& params,
                                                             const matching::IndexStorage& storage = {},
                                                             std::optional<size_t> partition = std::nullopt);

}  // namespace lumoreco::server

#endif
