#include "catalogue/PostgresPartitions.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "catalogue/PostgresQuery.h"

namespace lumoreco::server {

namespace {

bool Partitioned(PGconn* c, const std::string& location) {
    const PgResult r = PgExec(
        c, location, "SELECT to_regclass(format('%I.catalogue_partitions', current_schema())) IS NOT NULL");
    return PgBool(r.get(), 0, 0);
}

void CreateTables(PGconn* c, const std::string& location) {
    PgExec(c, location,
           "CREATE TABLE IF NOT EXISTS catalogue_partitions ("
           "  partition integer PRIMARY KEY CHECK (partition >= 0),"
           "  songs bigint NOT NULL DEFAULT 0)");
    PgExec(c, location,
           "CREATE TABLE IF NOT EXISTS song_partitions ("
           "  song_id integer PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,"
           "  partition integer NOT NULL REFERENCES catalogue_partitions(partition))");
    PgExec(c, location,
           "CREATE INDEX IF NOT EXISTS song_partitions_by_partition ON song_partitions(partition, song_id)");
}

// The counts of the placed songs, partition by partition, from the placements themselves.
std::vector<int64_t> CountPlaced(PGconn* c, const std::string& location, size_t partitions) {
    std::vector<int64_t> songs(partitions, 0);
    const PgResult r =
        PgExec(c, location, "SELECT partition::int8, count(*)::int8 FROM song_partitions GROUP BY partition");
    for (int row = 0; row < PQntuples(r.get()); ++row) {
        const int64_t p = PgInt8(r.get(), row, 0);
        if (p >= 0 && static_cast<size_t>(p) >= songs.size()) songs.resize(static_cast<size_t>(p) + 1, 0);
        if (p >= 0) songs[static_cast<size_t>(p)] = PgInt8(r.get(), row, 1);
    }
    return songs;
}

void MoveSongs(PGconn* c, const std::string& location, size_t from, size_t to, int64_t count) {
    // The newest songs of the partition move: a deterministic choice that keeps the oldest,
    // most asked-for songs where they were.
    PgExec(c, location,
           "UPDATE song_partitions SET partition = $2 WHERE song_id IN ("
           "  SELECT song_id FROM song_partitions WHERE partition = $1 ORDER BY song_id DESC LIMIT $3)",
           PgParams().Int4(static_cast<int32_t>(from)).Int4(static_cast<int32_t>(to)).Int8(count));
}

// Moves the fewest songs that leave partitions 0 .. count-1 within one song of each other and
// none in the partitions from count on. Returns the songs moved.
int64_t Rebalance(PGconn* c, const std::string& location, std::vector<int64_t> songs, size_t count) {
    const int64_t total = std::accumulate(songs.begin(), songs.end(), int64_t{0});
    const auto n = static_cast<int64_t>(count);
    std::vector<int64_t> target(songs.size(), 0);
    // The partitions that hold most get the remainder's extra song: that moves fewest.
    std::vector<size_t> kept(count);
    std::iota(kept.begin(), kept.end(), size_t{0});
    std::stable_sort(kept.begin(), kept.end(), [&](size_t a, size_t b) { return songs[a] > songs[b]; });
    for (size_t k = 0; k < kept.size(); ++k) {
        target[kept[k]] = total / n + (static_cast<int64_t>(k) < total % n ? 1 : 0);
    }
    int64_t moved = 0;
    size_t to = 0;
    for (size_t from = 0; from < songs.size(); ++from) {
        while (songs[from] > target[from]) {
            while (to < count && songs[to] >= target[to]) ++to;
            if (to == count) return moved;  // cannot happen: the targets add up to the total
            const int64_t step = std::min(songs[from] - target[from], target[to] - songs[to]);
            MoveSongs(c, location, from, to, step);
            songs[from] -= step;
            songs[to] += step;
            moved += step;
        }
    }
    return moved;
}

}  // namespace

PartitionLayout ReadPartitionLayout(PGconn* c, const std::string& location) {
    PartitionLayout layout;
    if (!Partitioned(c, location)) return layout;
    const PgResult r = PgExec(c, location, "SELECT songs FROM catalogue_partitions ORDER BY partition");
    for (int row = 0; row < PQntuples(r.get()); ++row) layout.songs.push_back(PgInt8(r.get(), row, 0));
    const PgResult unplaced = PgExec(c, location,
                                     "SELECT count(*)::int8 FROM songs s WHERE NOT EXISTS (SELECT 1 FROM "
                                     "song_partitions p WHERE p.song_id = s.id)");
    layout.unplaced = PgInt8(unplaced.get(), 0, 0);
    return layout;
}

PartitionLayout SetPartitionCount(PGconn* c, const std::string& location, size_t count, bool rebalance,
                                  size_t* moved) {
    if (count < 1 || count > kMaxPartitions) {
        throw CatalogueError("a catalogue has 1 to " + std::to_string(kMaxPartitions) + " partitions");
    }
    PgTransaction tx(c, location);
    CreateTables(c, location);
    // One change of the layout at a time, and none while "add" places a song (it takes the
    // same rows).
    PgExec(c, location, "LOCK TABLE catalogue_partitions IN EXCLUSIVE MODE");
    PgExec(c, location,
           "INSERT INTO catalogue_partitions (partition) SELECT generate_series(0, $1 - 1) ON CONFLICT DO "
           "NOTHING",
           PgParams().Int4(static_cast<int32_t>(count)));
    // Songs of no partition (the whole catalogue on first use) are dealt out in turn, starting
    // with the partitions that hold fewest.
    std::vector<int64_t> songs = CountPlaced(c, location, count);
    std::vector<int32_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return songs[static_cast<size_t>(a)] < songs[static_cast<size_t>(b)];
    });
    std::string orderText;
    for (const int32_t p : order) orderText += (orderText.empty() ? "" : ",") + std::to_string(p);
    const PgResult placed =
        PgExec(c, location,
               "INSERT INTO song_partitions (song_id, partition)"
               " SELECT s.id, (string_to_array(convert_from($1, 'UTF8'), ',')::int[])"
               "   [(((row_number() OVER (ORDER BY s.id) - 1) % $2) + 1)::int]"
               " FROM songs s WHERE NOT EXISTS (SELECT 1 FROM song_partitions p WHERE p.song_id = s.id)"
               " RETURNING 1",
               PgParams().Bytes(orderText).Int4(static_cast<int32_t>(count)));
    int64_t changed = PQntuples(placed.get());
    // Partitions that go always give up their songs.
    songs = CountPlaced(c, location, count);
    const bool shrinking = std::any_of(songs.begin() + static_cast<std::ptrdiff_t>(count), songs.end(),
                                       [](int64_t n) { return n > 0; });
    int64_t movedSongs = 0;
    if (rebalance || shrinking) {
        movedSongs = Rebalance(c, location, songs, count);
        changed += movedSongs;
    }
    PgExec(c, location, "DELETE FROM catalogue_partitions WHERE partition >= $1",
           PgParams().Int4(static_cast<int32_t>(count)));
    PgExec(c, location,
           "UPDATE catalogue_partitions c SET songs ="
           " (SELECT count(*) FROM song_partitions p WHERE p.partition = c.partition)");
    if (changed > 0) PgExec(c, location, "UPDATE counters SET value = value + 1 WHERE name = 'changes'");
    tx.Commit();
    if (moved != nullptr) *moved = static_cast<size_t>(movedSongs);
    return ReadPartitionLayout(c, location);
}

void PlaceSong(PGconn* c, const std::string& location, int64_t songId) {
    if (!Partitioned(c, location)) return;
    // The row of the chosen partition stays locked to the end of the transaction, so adds at
    // the same time spread over the partitions instead of all taking the same one.
    PgExec(c, location,
           "WITH placed AS (SELECT 1 FROM song_partitions WHERE song_id = $1),"
           " target AS (SELECT partition FROM catalogue_partitions WHERE NOT EXISTS (SELECT 1 FROM placed)"
           "   ORDER BY songs, partition LIMIT 1 FOR UPDATE),"
           " counted AS (UPDATE catalogue_partitions c SET songs = c.songs + 1 FROM target t"
           "   WHERE c.partition = t.partition RETURNING c.partition)"
           " INSERT INTO song_partitions (song_id, partition) SELECT $1, partition FROM counted",
           PgParams().Int8(songId));
}

}  // namespace lumoreco::server
