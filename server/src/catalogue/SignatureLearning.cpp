#include "catalogue/SignatureLearning.h"

#include <algorithm>
#include <chrono>

namespace lumoreco::server {

namespace {

int64_t AtLeastOne(size_t limit) { return static_cast<int64_t>(std::max<size_t>(limit, 1)); }

// The networks behind each song that the signature is claimed for.
struct Support {
    std::vector<std::pair<int64_t, int64_t>> bySong;  // song, networks

    int64_t Of(int64_t song) const {
        for (const auto& [s, n] : bySong) {
            if (s == song) return n;
        }
        return 0;
    }
};

Support CountSupport(LearningStatements& sql, int64_t s1, int64_t s2) {
    Support support;
    for (const auto& row :
         sql.Run("SELECT CAST(song_id AS bigint), count(DISTINCT network) FROM learned_claims "
                 "WHERE sig1 = $1 AND sig2 = $2 GROUP BY song_id",
                 {s1, s2})) {
        support.bySong.emplace_back(row[0], row[1]);
    }
    return support;
}

// Confirms s1/s2 → song, behind `networks` networks, within the song's bound: when the song
// holds as many confirmed signatures as it may, the one with fewest networks behind it (the
// oldest of those) makes way, but only for one with more. false: it stays a claim.
bool Confirm(LearningStatements& sql, int64_t s1, int64_t s2, int64_t song, int64_t networks,
             const LearningRules& rules, int64_t nowSeconds) {
    const LearningRows held =
        sql.Run("SELECT count(*) FROM signatures WHERE song_id = $1 AND origin = 1", {song});
    if (!held.empty() && held[0][0] >= AtLeastOne(rules.confirmedPerSong)) {
        const LearningRows weakest = sql.Run(
            "SELECT sig1, sig2, CAST(networks AS bigint) FROM signatures WHERE song_id = $1 AND origin = 1 "
            "ORDER BY networks, seen_at LIMIT 1",
            {song});
        if (weakest.empty() || weakest[0][2] >= networks) return false;
        sql.Run("DELETE FROM signatures WHERE sig1 = $1 AND sig2 = $2", {weakest[0][0], weakest[0][1]});
    }
    sql.Run(
        "INSERT INTO signatures (sig1, sig2, song_id, origin, seen_at, networks) VALUES ($1, $2, $3, 1, $4, "
        "$5) "
        "ON CONFLICT (sig1, sig2) DO NOTHING",
        {s1, s2, song, nowSeconds, networks});
    return true;
}

// A large bound is looked at on one claim in 64 (picked by the claim's time): finding where it
// ends walks the bound's worth of claims. A client or network then holds at most that many
// claims beyond it, whose oldest go at the next look.
constexpr size_t kLargeBound = 1000;

bool LookAtBound(size_t bound, int64_t madeUs) {
    return bound <= kLargeBound || (static_cast<uint64_t>(madeUs) * 0x9E3779B97F4A7C15ull >> 58) == 0;
}

void KeepWithinBounds(LearningStatements& sql, const Claim& claim, const LearningRules& rules) {
    const int64_t s1 = claim.sig1;
    const int64_t s2 = claim.sig2;
    const int64_t song = claim.songId;
    // The claim just made always stays; of a client's others, the newest within each bound.
    sql.Run(
        "DELETE FROM learned_claims WHERE song_id = $1 AND client = $2 AND NOT (sig1 = $3 AND sig2 = $4) "
        "AND (sig1, sig2) NOT IN (SELECT sig1, sig2 FROM learned_claims WHERE song_id = $1 AND client = $2 "
        "AND NOT (sig1 = $3 AND sig2 = $4) ORDER BY seen_at DESC LIMIT $5)",
        {song, claim.client, s1, s2, AtLeastOne(rules.claimsPerSongAndClient) - 1});
    // Beyond the client's and the network's bound over all songs: their claims from the oldest
    // kept one back.
    if (LookAtBound(rules.claimsPerClient, claim.madeUs)) {
        sql.Run(
            "DELETE FROM learned_claims WHERE client = $1 AND seen_at <= (SELECT seen_at FROM learned_claims "
            "WHERE client = $1 ORDER BY seen_at DESC LIMIT 1 OFFSET $2)",
            {claim.client, AtLeastOne(rules.claimsPerClient)});
    }
    if (LookAtBound(rules.claimsPerNetwork, claim.madeUs)) {
        sql.Run(
            "DELETE FROM learned_claims WHERE network = $1 AND seen_at <= (SELECT seen_at FROM "
            "learned_claims "
            "WHERE network = $1 ORDER BY seen_at DESC LIMIT 1 OFFSET $2)",
            {claim.network, AtLeastOne(rules.claimsPerNetwork)});
    }
    // Past the song's bound, the network holding most of its claims loses its oldest.
    const LearningRows count = sql.Run("SELECT count(*) FROM learned_claims WHERE song_id = $1", {song});
    const int64_t surplus = count.empty() ? 0 : count[0][0] - AtLeastOne(rules.claimsPerSong);
    if (surplus <= 0) return;
    sql.Run(
        "DELETE FROM learned_claims WHERE (sig1, sig2, client) IN (SELECT sig1, sig2, client FROM "
        "learned_claims "
        "WHERE song_id = $1 AND NOT (sig1 = $2 AND sig2 = $3 AND client = $4) AND network = (SELECT network "
        "FROM learned_claims WHERE song_id = $1 GROUP BY network ORDER BY count(*) DESC, min(seen_at) LIMIT "
        "1) "
        "ORDER BY seen_at LIMIT $5)",
        {song, s1, s2, claim.client, surplus});
}

}  // namespace

LearnOutcome ApplyClaim(LearningStatements& sql, const Claim& claim, const LearningRules& rules) {
    const int64_t nowSeconds = claim.madeUs / 1000000;
    const int64_t s1 = claim.sig1;
    const int64_t s2 = claim.sig2;
    const int64_t song = claim.songId;

    const LearningRows held = sql.Run(
        "SELECT CAST(song_id AS bigint), CAST(origin AS bigint) FROM signatures WHERE sig1 = $1 AND sig2 = "
        "$2",
        {s1, s2});
    if (!held.empty() && held[0][1] == static_cast<int64_t>(SignatureOrigin::Ingested)) {
        return LearnOutcome::Ignored;
    }
    if (sql.Run("SELECT CAST(id AS bigint) FROM songs WHERE id = $1", {song}).empty()) {
        return LearnOutcome::Ignored;
    }

    // A client holds one claim per signature, its latest.
    sql.Run(
        "INSERT INTO learned_claims (sig1, sig2, client, network, song_id, seen_at) VALUES ($1, $2, $3, $4, "
        "$5, $6) "
        "ON CONFLICT (sig1, sig2, client) DO UPDATE SET network = excluded.network, song_id = "
        "excluded.song_id, "
        "seen_at = excluded.seen_at",
        {s1, s2, claim.client, claim.network, song, claim.madeUs});
    KeepWithinBounds(sql, claim, rules);

    const Support support = CountSupport(sql, s1, s2);
    const int64_t needed = AtLeastOne(rules.confirmations);
    std::vector<int64_t> strong;  // songs with enough networks behind them
    for (const auto& [s, n] : support.bySong) {
        if (n >= needed) strong.push_back(s);
    }
    int64_t bound = held.empty() ? 0 : held[0][0];
    if (bound != 0 && std::any_of(strong.begin(), strong.end(), [&](int64_t s) { return s != bound; })) {
        // As many networks disagree as it takes to agree: the binding answers nobody else.
        sql.Run("DELETE FROM signatures WHERE sig1 = $1 AND sig2 = $2 AND origin = 1", {s1, s2});
        bound = 0;
    }
    if (bound == 0 && strong.size() == 1 &&
        Confirm(sql, s1, s2, strong[0], support.Of(strong[0]), rules, nowSeconds)) {
        bound = strong[0];
    } else if (bound != 0) {
        sql.Run("UPDATE signatures SET networks = $3 WHERE sig1 = $1 AND sig2 = $2 AND origin = 1",
                {s1, s2, support.Of(bound)});
    }
    if (bound == song) return LearnOutcome::Confirmed;
    if (bound != 0 || strong.size() > 1) return LearnOutcome::Disputed;
    return LearnOutcome::Claimed;
}

}  // namespace lumoreco::server
