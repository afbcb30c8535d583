#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeTagReader.h"
#include "records/TagCollection.h"

using lumoreco::CollectTags;
using lumoreco::RECO_TAG_ENTRY;

namespace {

struct Expected {
    std::string path, title, artist, album;
    int valueA, valueB;
};

void ExpectEntry(const RECO_TAG_ENTRY& e, const Expected& x) {
    EXPECT_EQ(e.strPath, x.path);
    EXPECT_EQ(e.strTitle, x.title);
    EXPECT_EQ(e.strArtist, x.artist);
    EXPECT_EQ(e.strAlbum, x.album);
    EXPECT_EQ(e.nTagValueA, x.valueA);
    EXPECT_EQ(e.nTagValueB, x.valueB);
}

class TagCollection : public ::testing::Test {
protected:
    void SetUp() override { lumoreco::testkit::ResetFakeTags(); }
    void TearDown() override { lumoreco::testkit::ResetFakeTags(); }
};

}  // namespace

TEST_F(TagCollection, EmptyListAppendsNothing) {
    std::vector<RECO_TAG_ENTRY> entries;
    EXPECT_TRUE(CollectTags({}, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(lumoreco::testkit::FakeTagCallCount(), 0);
}

// One call over a mix of files: one entry per path in input order, duplicates kept, the integers
// crossed over (bit rate into B), and an unreadable file after a readable one getting nothing of
// the reused tag record, even though the reader scribbled into it.
TEST_F(TagCollection, OneEntryPerPathInOrderBehindExistingEntries) {
    lumoreco::testkit::SetFakeTags("/music/a.mp3", "Title A", "Artist A", "Album A", 128, 245);
    lumoreco::testkit::SetFakeTagsFailing("/music/broken.mp3");
    lumoreco::testkit::SetFakeTags("/music/c d.ogg", "", "Artist C", "", 320, 0);

    std::vector<RECO_TAG_ENTRY> entries(1);
    entries[0].strPath = "kept";
    entries[0].nTagValueA = 5;

    const std::vector<std::string> paths = {"/music/a.mp3",   "/music/broken.mp3", "/music/a.mp3",
                                            "/music/c d.ogg", "/music/./a.mp3",    "/music/unknown.flac"};
    EXPECT_TRUE(CollectTags(paths, entries));

    ASSERT_EQ(entries.size(), 7u);
    ExpectEntry(entries[0], {"kept", "", "", "", 5, 0});
    ExpectEntry(entries[1], {"/music/a.mp3", "Title A", "Artist A", "Album A", 245, 128});
    ExpectEntry(entries[2], {"/music/broken.mp3", "", "", "", 0, 0});
    ExpectEntry(entries[3], {"/music/a.mp3", "Title A", "Artist A", "Album A", 245, 128});
    ExpectEntry(entries[4], {"/music/c d.ogg", "", "Artist C", "", 0, 320});
    // The path goes to the tag reader as it stands, not normalised.
    ExpectEntry(entries[5], {"/music/./a.mp3", "", "", "", 0, 0});
    ExpectEntry(entries[6], {"/music/unknown.flac", "", "", "", 0, 0});
    EXPECT_EQ(lumoreco::testkit::FakeTagCallCount(), 6);
}
