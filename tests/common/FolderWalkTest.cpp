// The folder walk both tools use: extensions, links, loops, unreadable folders, named files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/AudioExtensions.h"
#include "common/FolderWalk.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::common {
namespace {

using testkit::TempFolder;
namespace fs = std::filesystem;

// Each row puts the extension where a looser match would go wrong: only the text after the last
// dot of the file name counts, so "a.mp3.txt" and "dir.mp3/noext" fail, and a bare "mp3" has no
// dot at all.
TEST(FolderWalk, ExtensionsAreMatchedInAnyCase) {
    const struct {
        const char* path;
        bool audio;
    } cases[] = {
        {"a.mp3", true},      {"a.MP3", true},      {"b.FlAc", true}, {"dir/c.Ogg", true},
        {"d.m4a", true},      {"e.opus", true},     {"f.WAV", true},  {"g.wma", true},
        {"h.asf", true},      {"i.AIFF", true},     {"j.mka", true},  {"k.wv", true},
        {"notes.txt", false}, {"a.mp3.txt", false}, {"noext", false}, {"dir.mp3/noext", false},
        {"cover.jpg", false}, {"a.mp", false},      {".mp3x", false}, {"mp3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasAudioExtension(c.path), c.audio) << c.path;
}

// The tree holds two ways back to its top, so a walk that did not remember visited folders would
// list a.flac again as music/b/up/a.flac or never end.
TEST(FolderWalk, WalksFoldersSortedOnceThroughLinkLoops) {
    TempFolder dir;
    fs::create_directories(dir.File("music/b/deeper"));
    for (const char* name : {"music/z.MP3", "music/a.flac", "music/b/deeper/c.Ogg", "music/readme.txt"}) {
        ASSERT_TRUE(testkit::WriteFile(dir.File(name), "x"));
    }
    // A link back to the top, a link to a sibling folder and a dangling link.
    fs::create_directory_symlink(dir.File("music"), dir.File("music/b/deeper/loop"));
    // A relative target is resolved from the folder that holds the link, so music/b/up leads back
    // to music.
    fs::create_directory_symlink("..", dir.File("music/b/up"));
    // The name ends in .mp3 on purpose: only the missing target can keep this entry out of the
    // result.
    fs::create_symlink(dir.File("music/gone.mp3"), dir.File("music/dangling.mp3"));

    WalkResult r = WalkAudioFiles({dir.File("music")}, NamedFiles::AudioOnly);
    // Neither the dangling link nor readme.txt is reported, since both were met inside a folder
    // and not named by the caller.
    EXPECT_TRUE(r.missingPaths.empty());
    EXPECT_TRUE(r.unreadableFolders.empty());
    EXPECT_TRUE(r.skipped.empty());
    // Comparing whole vectors checks order and count too: a.flac, then the contents of b, then
    // z.MP3.
    EXPECT_EQ(r.files, (std::vector<std::string>{dir.File("music/a.flac"), dir.File("music/b/deeper/c.Ogg"),
                                                 dir.File("music/z.MP3")}));
}

// The one song of the folder lies behind a link to a folder elsewhere, and a linked file stands
// beside it: both are found, under the names the walk reached them by.
TEST(FolderWalk, FollowsLinksToFoldersAndFilesOutsideTheTree) {
    TempFolder dir;
    fs::create_directories(dir.File("elsewhere/album"));
    fs::create_directories(dir.File("music"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("elsewhere/album/song.ogg"), "x"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("elsewhere/single.mp3"), "x"));
    fs::create_directory_symlink(dir.File("elsewhere/album"), dir.File("music/linked"));
    fs::create_symlink(dir.File("elsewhere/single.mp3"), dir.File("music/single.mp3"));

    // The mode matters only for paths the caller names, so a walk from a folder must give the same
    // list in both.
    for (NamedFiles named : {NamedFiles::AudioOnly, NamedFiles::Any}) {
        WalkResult r = WalkAudioFiles({dir.File("music")}, named);
        EXPECT_EQ(r.files,
                  (std::vector<std::string>{dir.File("music/linked/song.ogg"), dir.File("music/single.mp3")}));
    }
}

TEST(FolderWalk, NamedFilesMissingPathsAndDuplicates) {
    TempFolder dir;
    ASSERT_TRUE(testkit::WriteFile(dir.File("one.mp3"), "x"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("list.txt"), "x"));
    // one.mp3 can be reached three times here: named twice, then found again in the folder that
    // ends the list.
    const std::vector<std::string> paths = {dir.File("one.mp3"), dir.File("absent.mp3"), dir.File("list.txt"),
                                            dir.File("one.mp3"), dir.Path()};

    WalkResult audioOnly = WalkAudioFiles(paths, NamedFiles::AudioOnly);
    EXPECT_EQ(audioOnly.files, (std::vector<std::string>{dir.File("one.mp3")}));
    EXPECT_EQ(audioOnly.missingPaths, (std::vector<std::string>{dir.File("absent.mp3")}));
    // list.txt is also met while walking the folder, yet only its being named gives an entry.
    ASSERT_EQ(audioOnly.skipped.size(), 1u);
    EXPECT_NE(audioOnly.skipped[0].find("list.txt"), std::string::npos);

    // Taken in the order named; the folder's own files behind them, each file once.
    WalkResult any = WalkAudioFiles(paths, NamedFiles::Any);
    // Sorting would put list.txt first, so this order shows that named files keep the caller's
    // order.
    EXPECT_EQ(any.files, (std::vector<std::string>{dir.File("one.mp3"), dir.File("list.txt")}));
    EXPECT_TRUE(any.skipped.empty());
}

// /dev/null exists but is a device, so it lands in skipped and not in missingPaths. With
// NamedFiles::Any its lack of an extension cannot be the reason.
TEST(FolderWalk, ANamedPathThatIsNoRegularFileIsSkipped) {
    WalkResult r = WalkAudioFiles({"/dev/null"}, NamedFiles::Any);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], "/dev/null: not a regular file");
}

// The failure comes from a substituted lister, so this test also works for root, whom permission
// bits do not stop.
TEST(FolderWalk, AnUnreadableFolderIsReportedAndTheRestWalked) {
    TempFolder dir;
    fs::create_directories(dir.File("top/locked"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/ok.mp3"), "x"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/locked/hidden.mp3"), "x"));
    const std::string locked = dir.File("top/locked");
    // A lister reports failure by returning false with the reason in error; the walk joins folder
    // and reason as "folder: reason". The comparison with locked needs the walk to build the very
    // same path string.
    DirectoryLister lister = [&](const std::string& d, std::vector<std::string>& names, std::string& error) {
        if (d == locked) {
            error = "Permission denied";
            return false;
        }
        return ListDirectory(d, names, error);
    };
    WalkResult r = WalkAudioFiles({dir.File("top")}, NamedFiles::AudioOnly, lister);
    EXPECT_EQ(r.files, (std::vector<std::string>{dir.File("top/ok.mp3")}));
    EXPECT_EQ(r.unreadableFolders, (std::vector<std::string>{locked + ": Permission denied"}));
}

TEST(FolderWalk, AFolderWithoutReadRightsIsReported) {
    // Mode 0 does not keep root from listing a folder, so the expected failure would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempFolder dir;
    fs::create_directories(dir.File("top/locked"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/locked/hidden.mp3"), "x"));
    ASSERT_EQ(::chmod(dir.File("top/locked").c_str(), 0), 0);
    // The walk must run while the mode is 0; the rights are restored straight afterwards, ahead of
    // the checks, so the folder can be emptied again even if one fails.
    WalkResult r = WalkAudioFiles({dir.File("top")}, NamedFiles::AudioOnly);
    ::chmod(dir.File("top/locked").c_str(), 0700);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.unreadableFolders.size(), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // system's own error text after the colon is left open.
    EXPECT_EQ(r.unreadableFolders[0].rfind(dir.File("top/locked: "), 0), 0u);
}

}  // namespace
}  // namespace lumoreco::common
