/*
 * Checks that a path longer than kMaxLibraryPath is swapped for a short link in a given folder
 * that opens the same file, while a shorter path comes back unchanged.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "LongPathLinks.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

namespace fs = std::filesystem;

TEST(LongPathLinks, OnlyPathsTooLongForTheLibraryGetAShortLink) {
    testkit::TempFolder dir;
    fs::create_directories(dir.File("links"));
    std::string deep = dir.Path();
    while (deep.size() <= LongPathLinks::kMaxLibraryPath) deep += "/a-rather-long-folder-name";
    fs::create_directories(deep);
    const std::string song = deep + "/Song.FLAC";
    ASSERT_TRUE(testkit::WriteFile(song, "audio bytes"));
    // Never created: a short path is handed back without the file having to exist.
    const std::string shortSong = dir.File("short.mp3");

    LongPathLinks links(dir.File("links"));
    EXPECT_EQ(links.ForLibrary(shortSong), shortSong);
    std::string first = links.ForLibrary(song);
    std::string second = links.ForLibrary(song);
    EXPECT_LE(first.size(), LongPathLinks::kMaxLibraryPath);
    EXPECT_EQ(first.rfind(dir.File("links/"), 0), 0u) << first;
    // The link keeps the extension of the real file, upper case included.
    EXPECT_EQ(fs::path(first).extension(), ".FLAC");
    EXPECT_EQ(testkit::ReadFile(first), "audio bytes");
    EXPECT_EQ(testkit::ReadFile(second), "audio bytes");

    // With no folder to hold links, even a path that is too long is returned as it is.
    LongPathLinks none("");
    EXPECT_EQ(none.ForLibrary(song), song);
}

}  // namespace
}  // namespace lumoreco::cli
