// The fingerprint library over generated audio: what matches, what does not, what it decodes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "AlignedBitErrorRate.h"
#include "lumoreco_fp/Compare.h"
#include "lumoreco_fp/Fingerprint.h"
#include "testkit/AudioFiles.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"

namespace lumoreco::fp {
namespace {

using lumoreco::testkit::AudioFiles;
using lumoreco::testkit::BestAlignedBitErrorRate;
using lumoreco::testkit::ChildResult;
using lumoreco::testkit::ProgramInPath;
using lumoreco::testkit::ReadBytes;
using lumoreco::testkit::RunChild;

// `real` counts the leading words that came from audio; the words behind it up to
// `kFingerprintWords` are padding. `error` holds the reason when no fingerprint could be made.
struct RecordFp {
    uint32_t words[common::kFingerprintWords];
    size_t real = 0;
    std::string error;
};

RecordFp RecordOf(const std::string& path) {
    RecordFp fp;
    // Prefilled with ones so that padding the library forgets to write shows up as nonzero. With
    // zeroes here, the `AllZero` checks below would pass without the library touching the array.
    std::fill(std::begin(fp.words), std::end(fp.words), 0xFFFFFFFFu);
    fp.real = ComputeRecordFingerprint(path, fp.words, &fp.error);
    return fp;
}

// An empty range counts as zero, so the padding check also passes for a full fingerprint, where
// `words + real` is the end of the array.
bool AllZero(const uint32_t* words, size_t count) {
    return std::all_of(words, words + count, [](uint32_t w) { return w == 0; });
}

class FingerprintLibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetDecoderLogging(false);  // the broken files on purpose would fill the log
        // One audio folder serves the whole suite, so file names made by one test are visible to
        // the next and must not clash.
        audio_ = new AudioFiles();
    }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }
    static AudioFiles* audio_;
};

AudioFiles* FingerprintLibraryTest::audio_ = nullptr;

TEST_F(FingerprintLibraryTest, SameSignalInAnyCodecMatchesAndOtherSignalsDoNot) {
    const RecordFp original = RecordOf(audio_->Music(1, 40));
    ASSERT_EQ(original.real, common::kFingerprintWords) << original.error;
    // An all-zero result would agree with another all-zero one at rate 0, and the codec loop would
    // pass without comparing any audio.
    ASSERT_FALSE(AllZero(original.words, common::kFingerprintWords));

    for (const char* format : {"mp3", "ogg", "wma", "flac", "m4a", "opus"}) {
        SCOPED_TRACE(format);
        const RecordFp encoded = RecordOf(audio_->Encoded(1, 40, format));
        ASSERT_EQ(encoded.real, common::kFingerprintWords) << encoded.error;
        // Lossy codecs change the samples and can add a delay at the start, so the comparison is
        // aligned and has a limit instead of asking for equality.
        EXPECT_LT(BestAlignedBitErrorRate(original.words, encoded.words, common::kFingerprintWords), 0.10);
    }

    for (uint32_t seed : {2u, 3u}) {
        SCOPED_TRACE(seed);
        const RecordFp other = RecordOf(audio_->Encoded(seed, 40, "mp3"));
        ASSERT_EQ(other.real, common::kFingerprintWords) << other.error;
        // Bits of unrelated signals agree about half the time, a rate near 0.5. Taking the best
        // alignment pulls that down somewhat, hence a limit of 0.35, still far from the 0.10
        // allowed for the same signal.
        EXPECT_GT(BestAlignedBitErrorRate(original.words, other.words, common::kFingerprintWords), 0.35);
    }
}

TEST_F(FingerprintLibraryTest, ShortFileIsZeroPaddedBehindItsRealWords) {
    const RecordFp fp = RecordOf(audio_->Encoded(4, 10, "mp3"));
    // 10 s at one word per 1365 samples after a start-up of about 2.7 s: 59 words.
    EXPECT_GT(fp.real, 55u);
    // Together the bounds accept 56 to 64 words, which leaves room for the little silence an MP3
    // encoder may add around the 10 s.
    EXPECT_LT(fp.real, 65u);
    EXPECT_FALSE(AllZero(fp.words, fp.real));
    EXPECT_TRUE(AllZero(fp.words + fp.real, common::kFingerprintWords - fp.real));
}

TEST_F(FingerprintLibraryTest, DecodesOnlyTheAudioItWasAskedFor) {
    const std::string path = audio_->Music(5, 150);

    Fingerprint record;
    ASSERT_TRUE(ComputeFingerprint(path, kRecordSeconds, record));
    // The file lasts 150 s, longer than the record limit, so this figure shows where decoding
    // stopped and not where the file ended.
    EXPECT_NEAR(record.decodedSeconds, kRecordSeconds, 0.01);
    // Unlike the record form, this vector is not cut to `kFingerprintWords` and may hold more.
    EXPECT_GE(record.words.size(), common::kFingerprintWords);

    Fingerprint catalogue;
    ASSERT_TRUE(ComputeFingerprint(path, kCatalogueSeconds, catalogue));
    EXPECT_NEAR(catalogue.decodedSeconds, kCatalogueSeconds, 0.01);
    // At about 8 words per second after the start-up, 900 words take roughly 114 s of audio.
    EXPECT_GT(catalogue.words.size(), 900u);

    // The long form starts with the short one, so a record matches its catalogue entry exactly.
    ASSERT_GE(catalogue.words.size(), record.words.size());
    const size_t common = record.words.size() - 1;  // the last word may see more context
    EXPECT_TRUE(std::equal(record.words.begin(), record.words.begin() + common, catalogue.words.begin()));

    Fingerprint whole;
    // A limit beyond the end of the file is no error: decoding stops at the end, and
    // `decodedSeconds` reports the 150 s found, not the 1000 asked for.
    ASSERT_TRUE(ComputeFingerprint(path, 1000, whole));
    EXPECT_NEAR(whole.decodedSeconds, 150, 0.1);
}

// Left to itself FFmpeg reads "cache:s1_40.wav" as s1_40.wav through its cache protocol; a file
// with such a name must give its own fingerprint. Only a name without a folder reads as a URL,
// so the test works inside the audio folder.
TEST_F(FingerprintLibraryTest, FileNamedLikeAUrlIsReadAsItself) {
    const std::string named = audio_->Music(1, 40);
    // The content comes from another seed than the file the name points at, so reading the wrong
    // one gives a different fingerprint.
    const std::string content = audio_->Music(2, 40);
    const std::string lookalike = "cache:" + named.substr(named.rfind('/') + 1);
    std::filesystem::copy_file(content, audio_->Folder().File(lookalike));

    const std::filesystem::path previous = std::filesystem::current_path();
    // The working directory belongs to the whole process. It is restored before any assertion,
    // because a failed `ASSERT` leaves the test at once and later tests would run in the wrong
    // folder.
    std::filesystem::current_path(audio_->Folder().Path());
    const RecordFp byName = RecordOf(lookalike);
    std::filesystem::current_path(previous);

    const RecordFp expected = RecordOf(content);
    ASSERT_EQ(byName.real, common::kFingerprintWords) << byName.error;
    EXPECT_EQ(std::memcmp(byName.words, expected.words, sizeof expected.words), 0);
}

TEST_F(FingerprintLibraryTest, FileCutShortKeepsTheAudioBeforeTheCut) {
    const std::string full = audio_->Encoded(6, 40, "mp3");
    std::vector<unsigned char> bytes = ReadBytes(full);
    // Half the bytes hold about 20 s if the bit rate is even: (20 - 2.7) * 8 gives nearly 140
    // words, above the 100 checked below and short of a full fingerprint.
    bytes.resize(bytes.size() / 2);
    const RecordFp cut = RecordOf(audio_->Raw("cut_in_the_middle.mp3", bytes));
    const RecordFp whole = RecordOf(full);

    EXPECT_GT(cut.real, 100u);
    EXPECT_LT(cut.real, common::kFingerprintWords);
    // Both files share the same leading bytes, so no alignment is needed. The last word is left
    // out because it may depend on audio next to the cut.
    EXPECT_LT(BitErrorRate(cut.words, whole.words, cut.real - 1), 0.02);
}

TEST_F(FingerprintLibraryTest, UnusableFilesGiveAnAllZeroFingerprintAndAReason) {
    const std::string mp3 = audio_->Encoded(7, 40, "mp3");
    std::vector<unsigned char> header = ReadBytes(mp3);
    header.resize(100);
    std::vector<unsigned char> noise(64 * 1024);
    uint32_t state = 12345;
    // The fixed seed gives the same bytes on every run. The top byte is taken because the low bits
    // of such a generator repeat after very short periods.
    for (auto& b : noise) b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 24);
    const std::string text = "not audio at all\n";

    const std::string fifo = audio_->Folder().File("fifo_never_written.mp3");
    // Nobody ever writes to this pipe, so a plain blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"missing", audio_->Folder().File("no_such_file.mp3")},
        {"empty", audio_->Raw("empty.mp3", {})},
        {"random bytes", audio_->Raw("random_bytes.mp3", noise)},
        {"text", audio_->Raw("text_named_wav.wav", {text.begin(), text.end()})},
        {"header only", audio_->Raw("header_only.mp3", header)},
        {"folder", audio_->Folder().Path()},
        {"fifo", fifo},
        {"empty path", ""},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        const RecordFp fp = RecordOf(path);
        EXPECT_EQ(fp.real, 0u);
        // Failure must still overwrite the caller's array, which `RecordOf` filled with ones.
        EXPECT_TRUE(AllZero(fp.words, common::kFingerprintWords));
        EXPECT_FALSE(fp.error.empty());
    }
}

// Damage of the kind a bad download or disk leaves: runs of overwritten bytes, a zeroed head, a
// cut. Whatever the decoder makes of it, the result is a padded fingerprint, never a crash.
TEST_F(FingerprintLibraryTest, DamagedFilesNeverCrashAndStayPadded) {
    uint32_t state = 2024;
    // The state runs on through all formats and variants, so reordering or adding one changes the
    // damage done to those after it.
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (const char* format : {"mp3", "ogg", "wma", "m4a", "flac", "opus"}) {
        const std::vector<unsigned char> good = ReadBytes(audio_->Encoded(9, 40, format));
        // Keeps the cases below meaningful: the 512 zeroed bytes fit, and a seventh of the file is
        // still at least 585 bytes.
        ASSERT_GT(good.size(), 4096u);
        for (int variant = 0; variant < 6; ++variant) {
            SCOPED_TRACE(std::string(format) + " variant " + std::to_string(variant));
            std::vector<unsigned char> bad = good;
            if (variant == 0) {
                std::fill(bad.begin(), bad.begin() + 512, 0);
            } else if (variant == 1) {
                bad.resize(good.size() / 7);
            } else {
                // Scattered runs of noise, more of them with each variant.
                for (int run = 0; run < variant * 40; ++run) {
                    const size_t at = next() % bad.size();
                    // Clamped to the file size, so a run that starts near the end stops there.
                    for (size_t i = at; i < std::min(bad.size(), at + 1 + next() % 64); ++i) {
                        bad[i] = static_cast<unsigned char>(next() >> 24);
                    }
                }
            }
            const RecordFp fp = RecordOf(audio_->Raw(std::string("damaged.") + format, bad));
            // Any count from none to full is acceptable for damaged input; only the bound and the
            // zero padding are fixed.
            EXPECT_LE(fp.real, common::kFingerprintWords);
            EXPECT_TRUE(AllZero(fp.words + fp.real, common::kFingerprintWords - fp.real));
        }
    }
}

TEST_F(FingerprintLibraryTest, AgreesWithFpcalcOnTheSameFile) {
    // A missing program fails the test instead of skipping it, so the comparison cannot drop out
    // unnoticed.
    ASSERT_TRUE(ProgramInPath("fpcalc")) << testkit::MissingProgram("fpcalc", "libchromaprint-tools");
    for (const char* format : {"mp3", "ogg"}) {
        SCOPED_TRACE(format);
        const std::string path = audio_->Encoded(8, 40, format);
        // `-raw` prints the words as comma-separated integers instead of the compressed text form.
        const ChildResult fpcalc = RunChild({"fpcalc", "-raw", "-length", "36", path});
        ASSERT_EQ(fpcalc.exitCode, 0) << fpcalc.err;

        const std::string& report = fpcalc.out;
        const size_t at = report.find("FINGERPRINT=");
        ASSERT_NE(at, std::string::npos);
        std::vector<uint32_t> theirs;
        std::istringstream list(report.substr(at + 12));
        // Stops at `kFingerprintWords` because 36 s can yield more words than a record keeps; the
        // assertion below catches a list that is too short.
        for (std::string item; std::getline(list, item, ',') && theirs.size() < common::kFingerprintWords;) {
            theirs.push_back(static_cast<uint32_t>(std::stoul(item)));
        }
        ASSERT_EQ(theirs.size(), common::kFingerprintWords);

        const RecordFp ours = RecordOf(path);
        ASSERT_EQ(ours.real, common::kFingerprintWords);
        // Both start at the beginning of the same file, so words are compared in place; the small
        // allowance covers rounding differences in decoding and resampling.
        EXPECT_LT(BitErrorRate(ours.words, theirs.data(), common::kFingerprintWords), 0.01);
    }
}

TEST(CompareTest, BitErrorRateCountsDifferingBits) {
    const uint32_t a[2] = {0x00000000u, 0xFFFFFFFFu};
    const uint32_t b[2] = {0x0000000Fu, 0xFFFFFFFFu};
    const uint32_t c[2] = {0xFFFFFFFFu, 0x00000000u};
    EXPECT_EQ(CountDifferingBits(a, b, 2), 4u);
    EXPECT_DOUBLE_EQ(BitErrorRate(a, a, 2), 0.0);
    // Two words make 64 bits, and only the four set in 0x0000000F differ.
    EXPECT_DOUBLE_EQ(BitErrorRate(a, b, 2), 4.0 / 64);
    EXPECT_DOUBLE_EQ(BitErrorRate(a, c, 2), 1.0);
    // Comparing no words counts as a complete mismatch, so an empty fingerprint can never look
    // like a perfect match.
    EXPECT_DOUBLE_EQ(BitErrorRate(a, b, 0), 1.0);
}

}  // namespace
}  // namespace lumoreco::fp
