// How a PostgreSQL catalogue places its songs in partitions: the first count deals out what is
// there, "add" puts each new song where fewest are, a raised count moves nothing unless asked
// to rebalance, a lowered one empties the partitions that go; every move is a change that the
// partitions' servers see.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "NeedCluster.h"
#include "PostgresTestCluster.h"
#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {
namespace {

using testkit::MakeSong;
using testkit::PostgresTestCluster;
using testkit::WalkFingerprint;

class PostgresPartitions : public ::testing::Test {
protected:
    void SetUp() override {
        LUMORECO_NEED_CLUSTER(cluster_);
        store_ = OpenCatalogue(cluster_->Uri(cluster_->NewDatabase()), OpenMode::CreateIfMissing);
    }

    void AddSongs(int from, int to) {
        for (int k = from; k < to; ++k) {
            store_->PutSong(MakeSong("/m/" + std::to_string(k) + ".mp3", "S" + std::to_string(k), 0, 0,
                                     WalkFingerprint(static_cast<unsigned>(k), 300)),
                            nullptr);
        }
    }

    // Song id -> partition, read through the walk the partitions' servers make.
    std::map<uint32_t, size_t> Placement() {
        std::map<uint32_t, size_t> placed;
        const size_t partitions = store_->Partitions().songs.size();
        for (size_t p = 0; p < partitions; ++p) {
            store_->ForEachFingerprintInPartition(p, [&](uint32_t id, std::vector<uint32_t>) {
                EXPECT_EQ(placed.count(id), 0u) << "song " << id << " is in two partitions";
                placed[id] = p;
            });
        }
        return placed;
    }

    PostgresTestCluster* cluster_ = nullptr;
    std::unique_ptr<CatalogueStore> store_;
};

TEST_F(PostgresPartitions, PlacesSongsAndKeepsThemWhereTheyAreUnlessRebalanced) {
    AddSongs(0, 10);
    EXPECT_TRUE(store_->Partitions().songs.empty()) << "not partitioned before the first count";

    int64_t changes = store_->ChangeCounter();
    size_t moved = 99;
    PartitionLayout layout = store_->SetPartitions(3, false, &moved);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(layout.songs, (std::vector<int64_t>{4, 3, 3}));
    EXPECT_EQ(layout.unplaced, 0);
    EXPECT_GT(store_->ChangeCounter(), changes) << "placing songs changes what the partitions index";
    const auto before = Placement();
    EXPECT_EQ(before.size(), 10u);

    // New songs go where fewest are: the two partitions of 3 first, then round again.
    AddSongs(10, 13);
    EXPECT_EQ(store_->Partitions().songs, (std::vector<int64_t>{5, 4, 4}));

    // A fourth partition: nothing moves, and the new songs fill it until it has caught up.
    changes = store_->ChangeCounter();
    layout = store_->SetPartitions(4, false, &moved);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(layout.songs, (std::vector<int64_t>{5, 4, 4, 0}));
    EXPECT_EQ(store_->ChangeCounter(), changes) << "a new empty partition changes no index";
    AddSongs(13, 16);
    EXPECT_EQ(store_->Partitions().songs, (std::vector<int64_t>{5, 4, 4, 3}));
    auto after = Placement();
    for (const auto& [id, p] : before) EXPECT_EQ(after.at(id), p) << "song " << id << " moved";

    // Rebalancing moves the fewest songs: one, from the partition of 5 to the one of 3.
    changes = store_->ChangeCounter();
    layout = store_->SetPartitions(4, true, &moved);
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(layout.songs, (std::vector<int64_t>{4, 4, 4, 4}));
    EXPECT_GT(store_->ChangeCounter(), changes);
    after = Placement();
    EXPECT_EQ(after.size(), 16u);
}

TEST_F(PostgresPartitions, FewerPartitionsMoveTheSongsOfThoseThatGo) {
    AddSongs(0, 9);
    store_->SetPartitions(3, false, nullptr);
    size_t moved = 0;
    const PartitionLayout layout = store_->SetPartitions(2, false, &moved);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(layout.songs, (std::vector<int64_t>{5, 4}));
    const auto placed = Placement();
    EXPECT_EQ(placed.size(), 9u);
    for (const auto& [id, p] : placed) EXPECT_LT(p, 2u) << "song " << id;

    // One partition holds everything; a count out of range is refused and changes nothing.
    EXPECT_EQ(store_->SetPartitions(1, false, nullptr).songs, (std::vector<int64_t>{9}));
    EXPECT_THROW(store_->SetPartitions(0, false, nullptr), CatalogueError);
    EXPECT_EQ(store_->Partitions().songs, (std::vector<int64_t>{9}));
}

TEST_F(PostgresPartitions, AnUpdatedSongStaysInItsPartition) {
    AddSongs(0, 4);
    store_->SetPartitions(2, false, nullptr);
    const auto before = Placement();
    AddSongs(0, 4);  // the same paths again: updates
    EXPECT_EQ(Placement(), before);
    EXPECT_EQ(store_->Partitions().songs, (std::vector<int64_t>{2, 2}));
}

TEST(SqlitePartitions, AnSQLiteCatalogueHasNone) {
    testkit::TempFolder dir;
    const auto store = OpenCatalogue(dir.File("c.db"), OpenMode::CreateIfMissing);
    EXPECT_TRUE(store->Partitions().songs.empty());
    EXPECT_THROW(store->SetPartitions(2, false, nullptr), CatalogueError);
    EXPECT_THROW(store->ForEachFingerprintInPartition(0, [](uint32_t, std::vector<uint32_t>) {}),
                 CatalogueError);
}

}  // namespace
}  // namespace lumoreco::server
