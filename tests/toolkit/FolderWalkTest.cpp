// The folder walk both tools use: extensions, links, loops, unreadable folders, named files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "testkit/Files.h"
#include "testkit/TempFolder.h"
#include "toolkit/AudioExtensions.h"
#include "toolkit/FolderWalk.h"

namespace lumoreco::toolkit {
namespace {

using testkit::TempFolder;
namespace fs = std::filesystem;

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

TEST(FolderWalk, WalksFoldersSortedOnceThroughLinkLoops) {
    TempFolder dir;
    fs::create_directories(dir.File("music/b/deeper"));
    for (const char* name : {"music/z.MP3", "music/a.flac", "music/b/deeper/c.Ogg", "music/readme.txt"}) {
        ASSERT_TRUE(testkit::WriteFile(dir.File(name), "x"));
    }
    // A link back to the top, a link to a sibling folder and a dangling link.
    fs::create_directory_symlink(dir.File("music"), dir.File("music/b/deeper/loop"));
    fs::create_directory_symlink("..", dir.File("music/b/up"));
    fs::create_symlink(dir.File("music/gone.mp3"), dir.File("music/dangling.mp3"));

    WalkResult r = WalkAudioFiles({dir.File("music")}, NamedFiles::AudioOnly);
    EXPECT_TRUE(r.missingPaths.empty());
    EXPECT_TRUE(r.unreadableFolders.empty());
    EXPECT_TRUE(r.skipped.empty());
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

    for (NamedFiles named : {NamedFiles::AudioOnly, NamedFiles::Any}) {
        WalkResult r = WalkAudioFiles({dir.File("music")}, named);
        EXPECT_EQ(r.files, (std::vector<std::string>{dir.File("music/linked/song.ogg"),
                                                     dir.File("music/single.mp3")}));
    }
}

TEST(FolderWalk, NamedFilesMissingPathsAndDuplicates) {
    TempFolder dir;
    ASSERT_TRUE(testkit::WriteFile(dir.File("one.mp3"), "x"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("list.txt"), "x"));
    const std::vector<std::string> paths = {dir.File("one.mp3"), dir.File("absent.mp3"), dir.File("list.txt"),
                                            dir.File("one.mp3"), dir.Path()};

    WalkResult audioOnly = WalkAudioFiles(paths, NamedFiles::AudioOnly);
    EXPECT_EQ(audioOnly.files, (std::vector<std::string>{dir.File("one.mp3")}));
    EXPECT_EQ(audioOnly.missingPaths, (std::vector<std::string>{dir.File("absent.mp3")}));
    ASSERT_EQ(audioOnly.skipped.size(), 1u);
    EXPECT_NE(audioOnly.skipped[0].find("list.txt"), std::string::npos);

    // Taken in the order named; the folder's own files behind them, each file once.
    WalkResult any = WalkAudioFiles(paths, NamedFiles::Any);
    EXPECT_EQ(any.files, (std::vector<std::string>{dir.File("one.mp3"), dir.File("list.txt")}));
    EXPECT_TRUE(any.skipped.empty());
}

TEST(FolderWalk, ANamedPathThatIsNoRegularFileIsSkipped) {
    WalkResult r = WalkAudioFiles({"/dev/null"}, NamedFiles::Any);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.skipped.size(), 1u);
    EXPECT_EQ(r.skipped[0], "/dev/null: not a regular file");
}

TEST(FolderWalk, AnUnreadableFolderIsReportedAndTheRestWalked) {
    TempFolder dir;
    fs::create_directories(dir.File("top/locked"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/ok.mp3"), "x"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/locked/hidden.mp3"), "x"));
    const std::string locked = dir.File("top/locked");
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
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    TempFolder dir;
    fs::create_directories(dir.File("top/locked"));
    ASSERT_TRUE(testkit::WriteFile(dir.File("top/locked/hidden.mp3"), "x"));
    ASSERT_EQ(::chmod(dir.File("top/locked").c_str(), 0), 0);
    WalkResult r = WalkAudioFiles({dir.File("top")}, NamedFiles::AudioOnly);
    ::chmod(dir.File("top/locked").c_str(), 0700);
    EXPECT_TRUE(r.files.empty());
    ASSERT_EQ(r.unreadableFolders.size(), 1u);
    EXPECT_EQ(r.unreadableFolders[0].rfind(dir.File("top/locked: "), 0), 0u);
}

// An entry that cannot be examined is reported, not passed over without a word: a file whose
// path is longer than the system allows, and a link that leads to itself. A dangling link is
// nobody's file and stays silent.
TEST(FolderWalk, EntriesThatCannotBeExaminedAreReported) {
    TempFolder dir;
    // Folders of long names down to just under the system's path limit, made one level at a
    // time relative to the last, since their full path is too long to name at once.
    // They are removed the same way at the end; a removal by full path would fail on them.
    std::string deep = dir.Path();
    std::vector<int> levels = {::open(deep.c_str(), O_RDONLY | O_DIRECTORY)};
    ASSERT_GE(levels.back(), 0);
    // The deepest folder's path stays 100 bytes short of the limit, so that it can be read while
    // the file in it cannot be named.
    std::vector<std::string> names;
    std::string longName;
    struct Cleanup {
        std::vector<int>& levels;
        std::vector<std::string>& names;
        std::string& file;
        ~Cleanup() {
            if (!file.empty()) ::unlinkat(levels.back(), file.c_str(), 0);
            for (size_t k = levels.size() - 1; k > 0; --k) {
                ::close(levels[k]);
                ::unlinkat(levels[k - 1], names[k - 1].c_str(), AT_REMOVEDIR);
            }
            ::close(levels[0]);
        }
    } cleanup{levels, names, longName};
    while (deep.size() < PATH_MAX - 100) {
        const std::string name(std::min<size_t>(200, PATH_MAX - 100 - deep.size()), 'd');
        ASSERT_EQ(::mkdirat(levels.back(), name.c_str(), 0700), 0);
        names.push_back(name);
        levels.push_back(::openat(levels.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
        ASSERT_GE(levels.back(), 0);
        deep += "/" + name;
    }
    longName = std::string(150, 'f') + ".mp3";
    const int file = ::openat(levels.back(), longName.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ASSERT_EQ(::symlink("loop.mp3", dir.File("loop.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.mp3", dir.File("dangling.mp3").c_str()), 0);

    WalkResult r = WalkAudioFiles({dir.Path()}, NamedFiles::AudioOnly);
    EXPECT_TRUE(r.files.empty());
    EXPECT_TRUE(r.unreadableFolders.empty());
    ASSERT_EQ(r.unreadableFiles.size(), 2u);
    std::sort(r.unreadableFiles.begin(), r.unreadableFiles.end());
    EXPECT_EQ(r.unreadableFiles[0], deep + "/" + longName + ": the path is longer than the system allows");
    EXPECT_EQ(r.unreadableFiles[1].rfind(dir.File("loop.mp3: "), 0), 0u) << r.unreadableFiles[1];

    // Named directly, too.
    WalkResult named = WalkAudioFiles({deep + "/" + longName}, NamedFiles::AudioOnly);
    EXPECT_TRUE(named.missingPaths.empty());
    ASSERT_EQ(named.unreadableFiles.size(), 1u);
}

}  // namespace
}  // namespace lumoreco::toolkit
