#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "CliTestSupport.h"
#include "LongPathLinks.h"

namespace lumoreco::cli {
namespace {

namespace fs = std::filesystem;

TEST(LongPathLinks, OnlyPathsTooLongForTheLibraryGetAShortLink) {
    test::ScratchDir dir;
    fs::create_directories(dir / "links");
    std::string deep = dir.path();
    while (deep.size() <= LongPathLinks::kMaxLibraryPath) deep += "/a-rather-long-folder-name";
    fs::create_directories(deep);
    const std::string song = deep + "/Song.FLAC";
    ASSERT_TRUE(test::WriteFile(song, "audio bytes"));
    const std::string shortSong = dir / "short.mp3";

    LongPathLinks links(dir / "links");
    EXPECT_EQ(links.ForLibrary(shortSong), shortSong);
    std::string first = links.ForLibrary(song);
    std::string second = links.ForLibrary(song);
    EXPECT_LE(first.size(), LongPathLinks::kMaxLibraryPath);
    EXPECT_EQ(first.rfind(dir / "links/", 0), 0u) << first;
    EXPECT_EQ(fs::path(first).extension(), ".FLAC");
    EXPECT_EQ(test::ReadFile(first), "audio bytes");
    EXPECT_EQ(test::ReadFile(second), "audio bytes");

    LongPathLinks none("");
    EXPECT_EQ(none.ForLibrary(song), song);
}

}  // namespace
}  // namespace lumoreco::cli
