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
// common::kFingerprintWords words, what the client sends; longer lists are cut, never refused.
//
// The rules hold no index: a FingerprintMatcher matches the fingerprint lines, against this
// server's index (LocalFingerprintMatcher over an IndexHolder) or, on a front of partitions, by
// every partition in one round per request (FanOutFingerprintMatcher); a partition that does not
// answer leaves them unsettled. A partition's server holds the index of its partition only
// (IndexSettings::partition) and answers the front through PartitionService.
//
// Answer fields beyond title, artist and album: 4 year, 5 track, 6 genre, 7 how the song was
// recognised ("sig" or "fp"), 8 playing time in seconds, 9 comment.
#ifndef LUMORECO_SERVER_SERVICE_RECOGNITION_SERVICE_H
#define LUMORECO_SERVER_SERVICE_RECOGNITION_SERVICE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/CatalogueStore.h"
#include "metrics/MetricsRegistry.h"
#include "service/FingerprintMatcher.h"
#include "service/IndexHolder.h"
#include "service/LearningQueue.h"
#include "service/RequestContext.h"
#include "service/UnknownSignatureCache.h"
#include "wire/QueryLine.h"

namespace lumoreco::server {

// A server's settings: its index's (when it holds one) and its answers'.
struct ServiceSettings : IndexSettings {
    size_t maxLinesPerQuery = 1000;
    std::chrono::seconds unknownTtl{600};
    size_t unknownCapacity = 100000;
    size_t unknownPerClient = 10000;
    LearningRules learning;
    LearningQueueSettings learningQueue;
    // Picks which clients verify a learned signature (LearningRules::verifyShare); 0: the one
    // every server uses.
    uint64_t verificationSeed = 0;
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

enum class QueryStatus {
    Ok,
    TooManyLines,
    Unsettled,  // the deadline passed before every fingerprint line was settled (HTTP 503)
    Malformed,  // the body is not what this server answers (HTTP 400)
};

// One line of a request, read once.
struct ReadQueryLine {
    bool fingerprintLine = false;  // it begins as a fingerprint line, readable or not
    std::optional<QueryLine> parsed;
    size_t fingerprint = 0;  // which of the request's readable fingerprints it carries
};

// One request's answer in the making: its lines read once, then answered a few at a time in
// their order, so that the HTTP side can take turns between the lines of many clients' requests.
// Each line is answered as it would be with the request answered in one go: after the lines
// before it (whose claims and unknown files it sees), within the request's deadline.
struct QueryInProgress {
    RequestContext context;
    // Views into the decoded body, which the caller keeps until the query is done.
    std::vector<std::string_view> texts;
    std::vector<ReadQueryLine> lines;  // read from texts in Begin
    // The request's fingerprints on their way to the matcher, when it has fingerprint lines.
    std::unique_ptr<FingerprintRound> round;
    size_t next = 0;                    // the first line not yet answered
    std::optional<QueryStatus> status;  // once the query is done; answer is whole with Ok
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
    // The rules over a matcher, which must outlive the service.
    RecognitionService(CatalogueStore& store, ServiceSettings settings, FingerprintMatcher& matcher);
    // A single server: the rules over an index of the whole catalogue (or of
    // IndexSettings::partition) held by the service itself. Throws matching::IndexBuildCancelled
    // when IndexSettings::cancel stopped the build.
    RecognitionService(CatalogueStore& store, ServiceSettings settings);
    ~RecognitionService() override;
    RecognitionService(const RecognitionService&) = delete;
    RecognitionService& operator=(const RecognitionService&) = delete;

    // The answer text for one decoded query body. answer is complete only with Ok.
    QueryStatus Answer(const RequestContext& context, std::string_view body, std::string& answer,
                       QueryStats& stats) override;
    // The same in parts: Begin splits and reads the lines, checks their count and hands the
    // fingerprints to the matcher (which readies the index, or on a front has the partitions
    // match them in one round); Continue answers the next lines.
    void Begin(QueryInProgress& query, std::string_view body) override;
    void Continue(QueryInProgress& query, size_t lines) override;

    size_t IndexedSongs() const override { return matcher_.IndexedSongs(); }
    // Where fingerprints are matched and how the index came to be, for the operator.
    std::string IndexOrigin() const { return matcher_.IndexOrigin(); }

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
    bool AnswerLine(const RequestContext& context, const Asker& asker, const ReadQueryLine& line,
                    size_t number, FingerprintRound* round, std::string& answer, QueryStats& stats);
    std::string AnswerSignature(const Asker& asker, const QueryLine& line, QueryStats& stats);
    // nullopt: a line that the matcher could not settle.
    std::optional<std::string> AnswerFingerprint(const Asker& asker, const QueryLine& line,
                                                 size_t fingerprint, size_t number, FingerprintRound& round,
                                                 QueryStats& stats);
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

    CatalogueStore& store_;
    const ServiceSettings settings_;
    MetricsRegistry ownMetrics_;  // when the settings name none
    MetricsRegistry& metrics_;
    // A single server's own index and matcher; empty when the matcher is given.
    std::unique_ptr<IndexHolder> ownIndex_;
    std::unique_ptr<FingerprintMatcher> ownMatcher_;
    FingerprintMatcher& matcher_;
    UnknownSignatureCache unknown_;
    const uint64_t verificationSeed_;
    // Last: it is destroyed first, committing what is queued while everything else still stands.
    LearningQueue learning_;
};

}  // namespace lumoreco::server

#endif
