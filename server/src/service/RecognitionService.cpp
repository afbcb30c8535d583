#include "service/RecognitionService.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <utility>

#include "catalogue/SignatureLearning.h"
#include "common/FingerprintLength.h"
#include "common/WireFormat.h"
#include "matching/InformationRule.h"
#include "matching/MatchDecision.h"
#include "service/ClientKey.h"
#include "service/LocalFingerprintMatcher.h"
#include "wire/AnswerBuilder.h"
#include "wire/QueryLineParser.h"

namespace lumoreco::server {

namespace {

// Field 10 of a found line: how the answer settled and, for a decision made here, its score.
constexpr const char* kSignatureEvidence = "settled=signature";
constexpr const char* kFingerprintEvidence = "settled=fingerprint";

// "settled=fingerprint-<reason>;score=<score>", or "settled=fingerprint" without a reason (a
// partition that does not send its decision).
std::string FingerprintEvidence(const std::string& reason, double score) {
    if (reason.empty()) return kFingerprintEvidence;
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", std::clamp(score, 0.0, 1.0));
    return std::string(kFingerprintEvidence) + "-" + reason + common::wire::kEvidenceSeparator +
           std::string(common::wire::kEvidenceScore) + text;
}

// Longest answer lines, line feed included, that the library always reads whole.
constexpr size_t kSignatureAnswerLineBytes = common::wire::kSignatureAnswerLineBytes;
constexpr size_t kFingerprintAnswerLineBytes = common::wire::kFingerprintAnswerLineBytes;

// Whether a fingerprint is one the matcher would look up: what is left after the padding
// carries enough information.
bool CarriesInformation(const std::vector<uint32_t>& words, const matching::InformationParams& params) {
    const size_t count = matching::FingerprintIndex::QueryWords(words.data(), words.size());
    return count > 0 && matching::QueryCarriesInformation(words.data(), count, params);
}

uint64_t MixBits(uint64_t h) {
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

// The pick needs no secret: an attacker gains nothing from knowing which outsiders verify, and
// with one pick everywhere every replica and front sends the same clients to verify.
constexpr uint64_t kVerificationSeed = 0x6C756D6F7265636Full;

}  // namespace

RecognitionService::RecognitionService(CatalogueStore& store, ServiceSettings settings,
                                       FingerprintMatcher& matcher)
    : store_(store),
      settings_(std::move(settings)),
      metrics_(settings_.metrics != nullptr ? *settings_.metrics : ownMetrics_),
      matcher_(matcher),
      unknown_(settings_.unknownTtl, settings_.unknownCapacity, settings_.unknownPerClient),
      verificationSeed_(settings_.verificationSeed != 0 ? settings_.verificationSeed : kVerificationSeed),
      learning_(store, settings_.learning, settings_.learningQueue,
                [this](std::optional<LearnOutcome> outcome) { CountClaim(outcome); }) {}

RecognitionService::RecognitionService(CatalogueStore& store, ServiceSettings settings)
    : store_(store),
      settings_(std::move(settings)),
      metrics_(settings_.metrics != nullptr ? *settings_.metrics : ownMetrics_),
      ownIndex_(std::make_unique<IndexHolder>(store, settings_)),
      ownMatcher_(std::make_unique<LocalFingerprintMatcher>(*ownIndex_)),
      matcher_(*ownMatcher_),
      unknown_(settings_.unknownTtl, settings_.unknownCapacity, settings_.unknownPerClient),
      verificationSeed_(settings_.verificationSeed != 0 ? settings_.verificationSeed : kVerificationSeed),
      learning_(store, settings_.learning, settings_.learningQueue,
                [this](std::optional<LearnOutcome> outcome) { CountClaim(outcome); }) {}

RecognitionService::~RecognitionService() = default;

void RecognitionService::FlushLearning() { learning_.Flush(); }

LearningCounts RecognitionService::Learning() const { return learning_.Counts(); }

QueryStatus RecognitionService::Answer(const RequestContext& context, std::string_view body,
                                       std::string& answer, QueryStats& stats) {
    QueryInProgress query;
    query.context = context;
    Begin(query, body);
    while (!query.status) Continue(query, query.lines.size());
    answer = std::move(query.answer);
    stats = std::move(query.stats);
    return *query.status;
}

void RecognitionService::Begin(QueryInProgress& query, std::string_view body) {
    query.answer.clear();
    query.stats = QueryStats();
    query.next = 0;
    query.status.reset();
    query.round.reset();
    query.texts = SplitQueryLines(body, settings_.maxLinesPerQuery);
    query.stats.lines = query.texts.size();
    if (query.texts.size() > settings_.maxLinesPerQuery) {
        query.status = QueryStatus::TooManyLines;
        return;
    }
    // Every line is read once, here; the readable fingerprints go to the matcher together.
    query.lines.assign(query.texts.size(), ReadQueryLine());
    std::vector<const std::vector<uint32_t>*> fingerprints;
    bool anyFingerprintLine = false;
    for (size_t n = 0; n < query.texts.size(); ++n) {
        const std::string_view text = query.texts[n];
        ReadQueryLine& line = query.lines[n];
        line.fingerprintLine = !text.empty() && text[0] == common::wire::kFingerprintKind;
        anyFingerprintLine = anyFingerprintLine || line.fingerprintLine;
        line.parsed = ParseQueryLine(text);
        if (!line.parsed || line.parsed->kind != QueryKind::Fingerprint) continue;
        if (line.parsed->fingerprint.size() > common::kFingerprintWords)
            line.parsed->fingerprint.resize(common::kFingerprintWords);
        line.fingerprint = fingerprints.size();
        fingerprints.push_back(&line.parsed->fingerprint);
    }
    // A round that cannot match still answers the lines that need no match; a line that needs
    // one leaves the request unsettled.
    if (anyFingerprintLine) {
        query.round = matcher_.Begin(query.context, fingerprints, query.stats.failure);
        if (!query.round) {
            query.status = QueryStatus::Unsettled;
            return;
        }
    }
    if (query.lines.empty()) query.status = QueryStatus::Ok;
}

void RecognitionService::Continue(QueryInProgress& query, size_t lines) {
    if (query.status) return;
    const Asker asker{ClientKey(query.context.clientAddress), NetworkKey(query.context.clientAddress)};
    const size_t end = query.lines.size() - query.next > lines ? query.next + lines : query.lines.size();
    for (size_t& n = query.next; n < end; ++n) {
        if (!AnswerLine(query.context, asker, query.lines[n], n, query.round.get(), query.answer,
                        query.stats)) {
            query.status = QueryStatus::Unsettled;
            return;
        }
    }
    if (query.next == query.lines.size()) query.status = QueryStatus::Ok;
}

bool RecognitionService::AnswerLine(const RequestContext& context, const Asker& asker,
                                    const ReadQueryLine& line, size_t number, FingerprintRound* round,
                                    std::string& answer, QueryStats& stats) {
    const bool fingerprintLine = line.fingerprintLine;
    if (context.Expired()) {
        if (fingerprintLine) return false;
        ++stats.open;
        answer += BuildCodeLine(kAnswerRetry);
        return true;
    }
    if (!line.parsed) {
        ++stats.unreadable;
        // A fingerprint line that cannot be read cannot get any further: it ends as unknown. Any
        // other line is left open, so the client's fingerprint query gives it a chance.
        ++(fingerprintLine ? stats.unknown : stats.open);
        answer += BuildCodeLine(fingerprintLine ? kAnswerUnknown : kAnswerRetry);
        return true;
    }
    if (line.parsed->kind == QueryKind::Signature) {
        answer += AnswerSignature(asker, *line.parsed, stats);
        return true;
    }
    // A fingerprint line makes the request begin a round.
    auto found = AnswerFingerprint(asker, *line.parsed, line.fingerprint, number, *round, stats);
    if (!found) return false;
    answer += *found;
    return true;
}

std::optional<SongFields> RecognitionService::OwnClaim(const Asker& asker, const QueryLine& line) {
    // The queue first: a claim leaves it only once it is in the catalogue, so looking there
    // second never misses one in between.
    if (const auto pending = learning_.PendingClaim(asker.client, line.sig1, line.sig2)) {
        return store_.GetSong(*pending);
    }
    return store_.LookUpClaim(asker.client, line.sig1, line.sig2);
}

bool RecognitionService::Verifies(const Asker& asker, const QueryLine& line, size_t networks) const {
    const LearningRules& rules = settings_.learning;
    const double share = networks < rules.verifiedNetworks ? rules.verifyShare : rules.settledVerifyShare;
    if (share <= 0) return false;
    // A fixed pick per client and signature: a client picked runs its engine once, and its
    // claim answers it from then on.
    uint64_t h = verificationSeed_;
    for (const char c : asker.client) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    h ^= (uint64_t{line.sig1} << 32) | line.sig2;
    h = MixBits(h);
    return static_cast<double>(h >> 11) * 0x1.0p-53 < share;
}

std::string RecognitionService::AnswerSignature(const Asker& asker, const QueryLine& line,
                                                QueryStats& stats) {
    if (line.HasSignature()) {
        const auto entry = store_.LookUpSignature(line.sig1, line.sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested)
            return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
        if (const auto own = OwnClaim(asker, line))
            return FoundLine(*own, "sig", line.kind, stats, kSignatureEvidence);
        // What the client found itself comes before what others taught.
        if (unknown_.IsUnknown(asker.client, line.sig1, line.sig2)) {
            ++stats.unknown;
            return BuildCodeLine(kAnswerUnknown);
        }
        if (entry) {
            if (!Verifies(asker, line, entry->networks))
                return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
            ++stats.verifying;
        }
    }
    ++stats.open;
    return BuildCodeLine(kAnswerRetry);
}

std::optional<std::string> RecognitionService::AnswerFingerprint(const Asker& asker, const QueryLine& line,
                                                                 size_t fingerprint, size_t number,
                                                                 FingerprintRound& round, QueryStats& stats) {
    std::optional<SignatureEntry> entry;
    if (line.HasSignature()) {
        entry = store_.LookUpSignature(line.sig1, line.sig2);
        if (entry && entry->origin == SignatureOrigin::Ingested)
            return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
    }
    // Anything learned about the signature is what the fingerprint is there to check, so the
    // fingerprint decides.
    const std::optional<FingerprintMatch> match = round.Match(fingerprint, number);
    if (!match) return std::nullopt;
    if (match->decision) stats.decisions.push_back(*match->decision);
    if (match->matched) {
        if (const auto song = store_.GetSong(match->songId)) {
            if (line.HasSignature()) {
                Learn(asker, line, song->id, stats);
                unknown_.Forget(asker.client, line.sig1, line.sig2);
            }
            return FoundLine(*song, "fp", line.kind, stats, FingerprintEvidence(match->reason, match->score));
        }
    }
    if (line.HasSignature()) {
        if (CarriesInformation(line.fingerprint, settings_.matcher.information)) {
            unknown_.Remember(asker.client, line.sig1, line.sig2);
        } else {
            // Only a fingerprint that could have matched says the file is unknown: silence, a
            // tone or the zeros of a failed engine run say nothing about it, and remembering
            // them would answer "unknown" to the client's next, healthy run. What the signature
            // says is all there is.
            if (const auto own = OwnClaim(asker, line))
                return FoundLine(*own, "sig", line.kind, stats, kSignatureEvidence);
            if (entry) return FoundLine(entry->song, "sig", line.kind, stats, kSignatureEvidence);
        }
    }
    ++stats.unknown;
    return BuildCodeLine(kAnswerUnknown);
}

void RecognitionService::Learn(const Asker& asker, const QueryLine& line, uint32_t songId,
                               QueryStats& stats) {
    // The answer is known whatever happens here: a claim the queue cannot take costs the client
    // a fingerprint query next time, not this answer.
    if (learning_.Offer(Claim{asker.client, asker.network, line.sig1, line.sig2, songId, ClaimClockNow()})) {
        ++stats.learned;
    } else {
        ++stats.learnFailed;
        CountClaim(std::nullopt);
    }
}

void RecognitionService::CountClaim(std::optional<LearnOutcome> outcome) {
    const char* name = "failed";
    if (outcome) {
        switch (*outcome) {
            case LearnOutcome::Ignored:
                name = "ignored";
                break;
            case LearnOutcome::Claimed:
                name = "claimed";
                break;
            case LearnOutcome::Confirmed:
                name = "confirmed";
                break;
            case LearnOutcome::Disputed:
                name = "disputed";
                break;
        }
    }
    metrics_
        .Counter("lumoreco_learned_claims_total",
                 "Claims on signatures from fingerprint matches, by what the learning rules made of them.",
                 {{"outcome", name}})
        .Add();
}

std::string RecognitionService::FoundLine(const SongFields& song, const char* method, QueryKind kind,
                                          QueryStats& stats, const std::string& evidence) {
    ++stats.found;
    if (std::string_view(method) == "sig") ++stats.bySignature;
    AnswerFields fields;
    fields.answerId = song.id;
    fields.title = song.title;
    fields.artist = song.artist;
    fields.album = song.album;
    fields.year = song.year;
    fields.track = song.track;
    fields.genre = song.genre;
    fields.matchedBy = method;
    fields.durationSec = song.durationSec;
    fields.comment = song.comment;
    fields.evidence = evidence;
    return BuildFoundLine(
        fields, kind == QueryKind::Signature ? kSignatureAnswerLineBytes : kFingerprintAnswerLineBytes);
}

}  // namespace lumoreco::server
