// Tag writing on small files that ffmpeg makes: the tags change, the audio does not, and a
// failure leaves the file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "CliTestSupport.h"
#include "FileFacts.h"
#include "TagWriter.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

using testkit::TempFolder;

struct Tags {
    std::string title, artist, album;
};

Tags ReadTags(const std::string& path) {
    TagLib::FileRef f(path.c_str(), false);
    if (f.isNull() || !f.tag()) return {};
    return {f.tag()->title().to8Bit(true), f.tag()->artist().to8Bit(true), f.tag()->album().to8Bit(true)};
}

class TagWriterTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(testkit::HaveFfmpeg()) << testkit::MissingProgram("ffmpeg", "ffmpeg");
        file_ = dir_.File(std::string("song.") + GetParam());
        const testkit::ChildResult r = testkit::MakeTone(
            file_, 440, 2, {{"title", "Old Title"}, {"artist", "Same Artist"}, {"album", "Old Album"}});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    TempFolder dir_;
    std::string file_;
};

TEST_P(TagWriterTest, ListsOnlyTheFieldsThatDifferAndDryRunWritesNothing) {
    const std::string before = testkit::ReadFile(file_);
    std::vector<TagChange> changes;
    std::string error;
    ASSERT_TRUE(WriteTags(file_, {"New Title \xC3\xA9", "Same Artist", ""}, true, nullptr, changes, error))
        << error;
    ASSERT_EQ(changes.size(), 1u);  // artist is equal, an empty album is no change
    EXPECT_EQ(changes[0].field, "title");
    EXPECT_EQ(changes[0].from, "Old Title");
    EXPECT_EQ(changes[0].to, "New Title \xC3\xA9");
    EXPECT_EQ(testkit::ReadFile(file_), before);
}

TEST_P(TagWriterTest, WritesTagsAndLeavesTheAudioAndRightsAlone) {
    const std::string audioBefore = testkit::AudioPacketsMd5(file_);
    ASSERT_FALSE(audioBefore.empty());
    ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
    struct stat before;
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);

    std::vector<TagChange> changes;
    std::string error;
    ASSERT_TRUE(
        WriteTags(file_, {"New Title \xC3\xA9", "Same Artist", "New Album"}, false, nullptr, changes, error))
        << error;
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].field, "title");
    EXPECT_EQ(changes[1].field, "album");

    Tags now = ReadTags(file_);
    EXPECT_EQ(now.title, "New Title \xC3\xA9");
    EXPECT_EQ(now.artist, "Same Artist");
    EXPECT_EQ(now.album, "New Album");
    EXPECT_EQ(testkit::AudioPacketsMd5(file_), audioBefore);
    struct stat st;
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    // Only the file itself is left in the folder: no copy behind.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
        entries += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1u);

    // Writing the same values again changes nothing.
    ASSERT_TRUE(
        WriteTags(file_, {"New Title \xC3\xA9", "Same Artist", "New Album"}, false, nullptr, changes, error));
    EXPECT_TRUE(changes.empty());
}

INSTANTIATE_TEST_SUITE_P(Formats, TagWriterTest, ::testing::Values("mp3", "ogg", "flac"));

TEST(TagWriter, WritesThroughALinkIntoTheFileItNames) {
    ASSERT_TRUE(testkit::HaveFfmpeg()) << testkit::MissingProgram("ffmpeg", "ffmpeg");
    TempFolder dir;
    std::filesystem::create_directories(dir.File("real"));
    const std::string file = dir.File("real/song.mp3");
    const testkit::ChildResult r = testkit::MakeTone(file, 440, 2, {{"title", "Old Title"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string link = dir.File("link.mp3");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    std::vector<TagChange> changes;
    std::string error;
    ASSERT_TRUE(WriteTags(link, {"New Title", "", ""}, false, nullptr, changes, error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "the link was replaced by a copy";
    EXPECT_EQ(ReadTags(file).title, "New Title");
    // No copy is left in either folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("real")),
                            std::filesystem::directory_iterator()),
              1);
}

// A file with a second hard link is left alone and reported (a copy renamed over one name would
// part it from the other); a file that changed since it was identified (grown, or rewritten to the
// same size) is refused and left as it is; another user's file keeps its owner.
TEST(TagWriter, RefusesHardLinkedAndChangedFilesAndKeepsTheOwner) {
    ASSERT_TRUE(testkit::HaveFfmpeg()) << testkit::MissingProgram("ffmpeg", "ffmpeg");
    TempFolder dir;
    const std::string file = dir.File("song.mp3");
    testkit::ChildResult r =
        testkit::RunChild({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
                           "-metadata", "title=Old Title", file});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<TagChange> changes;
    std::string error;

    const std::string hardLink = dir.File("same-file.mp3");
    ASSERT_EQ(::link(file.c_str(), hardLink.c_str()), 0);
    const std::string linked = testkit::ReadFile(file);
    EXPECT_FALSE(WriteTags(file, {"New Title", "", ""}, false, nullptr, changes, error));
    EXPECT_NE(error.find("hard links"), std::string::npos) << error;
    EXPECT_EQ(testkit::ReadFile(file), linked);
    ASSERT_EQ(::unlink(hardLink.c_str()), 0);

    // Run as root, the tool must not make another user's file root's.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(file.c_str(), 12345, 12345), 0);
    }
    FileFacts identified;
    ASSERT_TRUE(ReadFileFacts(file, identified));
    ASSERT_TRUE(WriteTags(file, {"New Title", "", ""}, false, &identified, changes, error)) << error;
    EXPECT_EQ(ReadTags(file).title, "New Title");
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (root) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_gid, 12345u);
    }
    ASSERT_TRUE(ReadFileFacts(file, identified));
    const struct {
        const char* what;
        bool grow;
    } cases[] = {{"grown", true}, {"same size, new time", false}};
    for (const auto& c : cases) {
        std::string bytes = testkit::ReadFile(file);
        if (c.grow) bytes += "appended by someone else";
        ASSERT_TRUE(testkit::WriteFile(file, bytes));
        struct timespec times[2] = {{0, UTIME_OMIT}, {identified.mtimeNs / 1000000000 + 5, 0}};
        if (!c.grow) {
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        }
        EXPECT_FALSE(WriteTags(file, {"Other Title", "", ""}, false, &identified, changes, error)) << c.what;
        EXPECT_NE(error.find("changed since it was identified"), std::string::npos) << error;
        EXPECT_EQ(testkit::ReadFile(file), bytes) << c.what;
        ASSERT_TRUE(ReadFileFacts(file, identified));
    }
    // Nothing but the song is left in the folder.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()),
        1);
}

TEST(TagWriter, AFileTagLibCannotReadIsReportedAndLeftAlone) {
    TempFolder dir;
    // Plain text holds no frame sync byte, so no format reader can take it for audio.
    const std::string file = dir.File("text_named_mp3.mp3");
    std::string junk;
    for (int i = 0; i < 200; ++i) junk += "this is not audio\n";
    ASSERT_TRUE(testkit::WriteFile(file, junk));
    std::vector<TagChange> changes;
    std::string error;
    EXPECT_FALSE(WriteTags(file, {"T", "A", "L"}, false, nullptr, changes, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(testkit::ReadFile(file), junk);
    EXPECT_FALSE(WriteTags(dir.File("missing.ogg"), {"T", "A", "L"}, false, nullptr, changes, error));
}

}  // namespace
}  // namespace lumoreco::cli
