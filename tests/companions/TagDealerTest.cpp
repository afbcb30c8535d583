// The tag companion on real files that ffmpeg makes in a temporary folder: every format the
// player meets, texts in UTF-8, and files that are missing, empty, cut short or not audio at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>
#include <vector>

#include "TagDealer.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace {

namespace testkit = lumoreco::testkit;
using testkit::TempFolder;
using Tag = VQ_CTagDealer::MusicTag;

const char* const kTitle = "Ünïcødé 日本語 — title";
const char* const kArtist = "Artïst ☃";
const char* const kAlbum = "Albüm ✓";

struct FormatCase {
    const char* extension;
    std::vector<std::string> encoder;  // ffmpeg arguments that pick the codec
    int minKbps;
    int maxKbps;
    // ffmpeg's ASF writer keeps comment and date under names that no WMA reader knows.
    bool carriesCommentAndYear;
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c) { return out << c.extension; }

// A 3.5 s tone, so that a reader's rounding of the length either way still shows 3 whole seconds.
std::string MakeAudio(const TempFolder& dir, const FormatCase& format, bool tagged,
                      const std::string& stem = "song") {
    const std::string path = dir.File(stem + "." + format.extension);
    testkit::AudioTags tags;
    std::vector<std::string> codec;
    if (tagged) {
        tags = {{"title", kTitle},
                {"artist", kArtist},
                {"album", kAlbum},
                {"genre", "Ambient"},
                {"comment", "made by the test"},
                {"date", "2021"},
                {"track", "7"}};
    } else {
        codec = {"-map_metadata", "-1", "-fflags", "+bitexact"};
    }
    codec.insert(codec.end(), format.encoder.begin(), format.encoder.end());
    const testkit::ChildResult made = testkit::MakeTone(path, 440, 3.5, tags, codec);
    EXPECT_EQ(made.exitCode, 0) << "ffmpeg could not make " << path << ": " << made.err;
    return path;
}

const std::vector<FormatCase>& Formats() {
    static const std::vector<FormatCase> formats = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 120, 136, true},
        {"flac", {"-c:a", "flac"}, 1, 705, true},
        {"ogg", {"-c:a", "libvorbis", "-q:a", "3"}, 1, 500, true},
        {"opus", {"-c:a", "libopus", "-b:a", "64k"}, 32, 128, true},
        {"m4a", {"-c:a", "aac", "-b:a", "128k"}, 96, 160, true},
        {"wma", {"-c:a", "wmav2", "-b:a", "128k"}, 120, 136, false},
        // 44100 samples of 16 bits, one channel.
        {"wav", {"-c:a", "pcm_s16le"}, 705, 706, true},
    };
    return formats;
}

class TagDealerFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TagDealerFormatTest, ReadsTextsBitRateAndDuration) {
    TempFolder dir;
    const FormatCase& format = GetParam();
    const std::string path = MakeAudio(dir, format, true);

    Tag tag;
    ASSERT_TRUE(VQ_CTagDealer::GetTag(path.c_str(), &tag));
    EXPECT_EQ(tag.strTitle, kTitle);
    EXPECT_EQ(tag.strArtist, kArtist);
    EXPECT_EQ(tag.strAlbum, kAlbum);
    EXPECT_EQ(tag.strGenre, "Ambient");
    EXPECT_EQ(tag.strTrack, "7");
    if (format.carriesCommentAndYear) {
        EXPECT_EQ(tag.strComment, "made by the test");
        EXPECT_EQ(tag.strYear, "2021");
    }
    EXPECT_GE(tag.nBitrateKbps, format.minKbps);
    EXPECT_LE(tag.nBitrateKbps, format.maxKbps);
    EXPECT_EQ(tag.nDurationSec, 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, TagDealerFormatTest, ::testing::ValuesIn(Formats()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             return std::string(info.param.extension);
                         });

// The caller reuses one record for a whole batch: an untagged file must not keep the texts of
// the file before it.
TEST(TagDealerTest, UntaggedFileAfterTaggedOneHasEmptyTexts) {
    TempFolder dir;
    for (const FormatCase& format : Formats()) {
        SCOPED_TRACE(format.extension);
        const std::string tagged = MakeAudio(dir, format, true, "tagged");
        const std::string bare = MakeAudio(dir, format, false, "bare");
        Tag tag;
        ASSERT_TRUE(VQ_CTagDealer::GetTag(tagged.c_str(), &tag));
        ASSERT_TRUE(VQ_CTagDealer::GetTag(bare.c_str(), &tag));
        EXPECT_EQ(tag.strTitle, "");
        EXPECT_EQ(tag.strArtist, "");
        EXPECT_EQ(tag.strAlbum, "");
        EXPECT_EQ(tag.strGenre, "");
        EXPECT_EQ(tag.strComment, "");
        EXPECT_EQ(tag.strYear, "");
        EXPECT_EQ(tag.strTrack, "");
        EXPECT_GT(tag.nBitrateKbps, 0);
        EXPECT_EQ(tag.nDurationSec, 3);
    }
}

std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

TEST(TagDealerTest, FilesWithoutAudioGiveFalse) {
    TempFolder dir;
    struct BadFile {
        std::string name;
        std::string content;
    };
    std::vector<BadFile> files = {
        {"zero_length.mp3", ""},
        {"zero_length.flac", ""},
        {"not_audio.txt", "just some text\n"},
        {"text_named_as.mp3", "this is not an mp3 file at all\n"},
    };
    unsigned seed = 1;
    for (const char* extension : {"mp3", "flac", "ogg", "opus", "m4a", "wma", "wav"}) {
        files.push_back({std::string("random_bytes.") + extension, RandomBytes(8192, seed++)});
    }
    for (const BadFile& file : files) {
        ASSERT_TRUE(testkit::WriteFile(dir.File(file.name), file.content));
    }
    std::vector<std::string> paths = {dir.File("missing.mp3"), dir.Path()};
    for (const BadFile& file : files) paths.push_back(dir.File(file.name));
    // A FIFO named like audio: opening it for reading would wait for a writer for ever.
    const std::string fifo = dir.File("waits_for_writer.mp3");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);

    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Tag tag;
        EXPECT_FALSE(VQ_CTagDealer::GetTag(path.c_str(), &tag));
    }
    Tag tag;
    EXPECT_FALSE(VQ_CTagDealer::GetTag(nullptr, &tag));
    EXPECT_FALSE(VQ_CTagDealer::GetTag("", &tag));
    EXPECT_FALSE(VQ_CTagDealer::GetTag(dir.File("zero_length.mp3").c_str(), nullptr));
}

// Cut and scribbled-over copies of real files: the answer may go either way, but the reader must
// neither crash nor report nonsense (the sanitizer build sees any bad memory access).
TEST(TagDealerTest, DamagedFilesDoNotCrash) {
    TempFolder dir;
    for (const FormatCase& format : Formats()) {
        const std::string whole = testkit::ReadFile(MakeAudio(dir, format, true));
        ASSERT_GT(whole.size(), 1000u);
        std::vector<std::pair<std::string, std::string>> damaged;
        for (size_t cut : {size_t{4}, size_t{64}, size_t{700}, whole.size() / 2, whole.size() - 1}) {
            damaged.push_back({"truncated_at_" + std::to_string(cut), whole.substr(0, cut)});
        }
        std::mt19937 generator(42);
        for (size_t offset : {size_t{8}, size_t{200}, whole.size() / 3}) {
            std::string scribbled = whole;
            for (size_t i = offset; i < offset + 256 && i < scribbled.size(); ++i) {
                scribbled[i] = static_cast<char>(generator() & 0xFF);
            }
            damaged.push_back({"scribbled_at_" + std::to_string(offset), scribbled});
        }
        for (const auto& [fault, bytes] : damaged) {
            SCOPED_TRACE(std::string(format.extension) + " " + fault);
            const std::string path = dir.File(fault + "." + format.extension);
            ASSERT_TRUE(testkit::WriteFile(path, bytes));
            Tag tag;
            if (VQ_CTagDealer::GetTag(path.c_str(), &tag)) {
                EXPECT_GE(tag.nBitrateKbps, 0);
                EXPECT_GE(tag.nDurationSec, 0);
                EXPECT_LE(tag.nDurationSec, 4);
            }
        }
    }
}

}  // namespace
