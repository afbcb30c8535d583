// Which partition of the fingerprint index each song of a PostgreSQL catalogue belongs to.
//
// Several "serve --partition K" processes each index the fingerprints of one partition, and a
// front asks all of them. The catalogue decides and records the partition of every song:
//   catalogue_partitions (partition, songs)   the partitions 0 .. N-1 and how many songs each holds
//   song_partitions (song_id, partition)      the partition of every placed song
// The tables exist once "lumoreco-server partitions --count N" has run; a catalogue without
// them is not partitioned. "add" places each song it adds in the partition that holds fewest
// songs (lowest number on a tie), in the same transaction as the song. Raising N leaves every
// song where it is, so the new partitions take the new songs until they have caught up;
// rebalancing moves the fewest songs that make the partitions differ by at most one. Lowering
// N moves the songs of the partitions that go (and rebalances). Every move counts as a change
// of the catalogue, so the partitions' servers rebuild their indexes.
//
// The functions run their statements on the caller's connection; SetPartitionCount commits its
// own transaction, PlaceSong runs inside the caller's.
#ifndef LUMORECO_SERVER_CATALOGUE_POSTGRES_PARTITIONS_H
#define LUMORECO_SERVER_CATALOGUE_POSTGRES_PARTITIONS_H

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {

// The most partitions a catalogue can be cut into.
inline constexpr size_t kMaxPartitions = 1024;

PartitionLayout ReadPartitionLayout(PGconn* conn, const std::string& location);

// Sets the number of partitions (1 to kMaxPartitions), creating the tables on first use, and
// places every song that has no partition yet (dealt out in turn over the partitions that hold
// fewest). moved receives how many placed songs changed partition.
PartitionLayout SetPartitionCount(PGconn* conn, const std::string& location, size_t count, bool rebalance,
                                  size_t* moved);

// Places a song that has no partition in the one that holds fewest songs; nothing when the
// catalogue is not partitioned or the song is placed already.
void PlaceSong(PGconn* conn, const std::string& location, int64_t songId);

}  // namespace lumoreco::server

#endif
