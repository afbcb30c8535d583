#include "catalogue/SignatureLearning.h"

#include <algorithm>
#include <chrono>

namespace lumoreco::server {

namespace {

int64_t AtLeastOne(size_t limit) { return static_cast<int64_t>(std::max<size_t>(limit, 1)); }

}  // namespace

int64_t ClaimClockNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LearnOutcome ApplyClaim(LearningStatements& sql, const std::string& client, uint32_t sig1, uint32_t sig2,
                        uint32_t songId, const LearningRules& rules, int64_t nowUs) {
    const int64_t nowSeconds = nowUs / 1000000;
    const int64_t s1 = sig1;
    const int64_t s2 = sig2;
    const int64_t song = songId;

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
    sql.Run("DELETE FROM learned_claims WHERE sig1 = $1 AND sig2 = $2 AND client = $3", {s1, s2, client});
    sql.Run("INSERT INTO learned_claims (sig1, sig2, client, song_id, seen_at) VALUES ($1, $2, $3, $4, $5)",
            {s1, s2, client, song, nowUs});

    // Each row of learned_claims is one client, so the rows per song count distinct clients.
    const LearningRows votes = sql.Run(
        "SELECT CAST(song_id AS bigint), count(*) FROM learned_claims WHERE sig1 = $1 AND sig2 = $2 "
        "GROUP BY song_id",
        {s1, s2});
    // A confirmed binding to another song disagrees as well, even when the claims that made it
    // have gone.
    const bool heldElsewhere = !held.empty() && held[0][0] != song;
    LearnOutcome outcome = LearnOutcome::Claimed;
    if (votes.size() > 1 || heldElsewhere) {
        sql.Run("DELETE FROM signatures WHERE sig1 = $1 AND sig2 = $2 AND origin = 1", {s1, s2});
        outcome = LearnOutcome::Disputed;
    } else if (votes.size() == 1 && votes[0][1] >= AtLeastOne(rules.confirmations)) {
        sql.Run(
            "INSERT INTO signatures (sig1, sig2, song_id, origin, seen_at) VALUES ($1, $2, $3, 1, $4) "
            "ON CONFLICT (sig1, sig2) DO NOTHING",
            {s1, s2, song, nowSeconds});
        outcome = LearnOutcome::Confirmed;
        // The song's other confirmed signatures beyond the newest go; the new one always stays.
        sql.Run(
            "DELETE FROM signatures WHERE song_id = $1 AND origin = 1 AND NOT (sig1 = $2 AND sig2 = $3) "
            "AND (sig1, sig2) NOT IN (SELECT sig1, sig2 FROM signatures WHERE song_id = $1 AND origin = 1 "
            "AND NOT (sig1 = $2 AND sig2 = $3) ORDER BY seen_at DESC LIMIT $4)",
            {song, s1, s2, AtLeastOne(rules.confirmedPerSong) - 1});
    }

    // The claim just made always stays; of the others, the newest within each bound.
    sql.Run(
        "DELETE FROM learned_claims WHERE song_id = $1 AND client = $2 AND NOT (sig1 = $3 AND sig2 = $4) "
        "AND (sig1, sig2) NOT IN (SELECT sig1, sig2 FROM learned_claims WHERE song_id = $1 AND client = $2 "
        "AND NOT (sig1 = $3 AND sig2 = $4) ORDER BY seen_at DESC LIMIT $5)",
        {song, client, s1, s2, AtLeastOne(rules.claimsPerSongAndClient) - 1});
    sql.Run(
        "DELETE FROM learned_claims WHERE song_id = $1 AND NOT (sig1 = $2 AND sig2 = $3 AND client = $4) "
        "AND (sig1, sig2, client) NOT IN (SELECT sig1, sig2, client FROM learned_claims WHERE song_id = $1 "
        "AND NOT (sig1 = $2 AND sig2 = $3 AND client = $4) ORDER BY seen_at DESC LIMIT $5)",
        {song, s1, s2, client, AtLeastOne(rules.claimsPerSong) - 1});
    // Beyond the client's bound over all songs: its claims from the oldest kept one back.
    sql.Run(
        "DELETE FROM learned_claims WHERE client = $1 AND seen_at <= (SELECT seen_at FROM learned_claims "
        "WHERE client = $1 ORDER BY seen_at DESC LIMIT 1 OFFSET $2)",
        {client, AtLeastOne(rules.claimsPerClient)});
    return outcome;
}

}  // namespace lumoreco::server
