// The JSON lines, the table, the progress line and the summary.
#include <gtest/gtest.h>

#include "JsonWriter.h"
#include "ProgressBar.h"
#include "Summary.h"
#include "TableWriter.h"

namespace lumoreco::cli {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndRepairsBadUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"say \"hi\" \\ now", R"("say \"hi\" \\ now")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {std::string("nul\0in", 6), R"("nul\u0000in")"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},  // kept as UTF-8
        {"\xFF", R"("\ufffd")"},                                               // not a UTF-8 byte
        {"end\xC3", R"("end\ufffd")"},                                         // cut sequence
        {"\xC0\xAF", R"("\ufffd\ufffd")"},                                     // overlong "/"
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},                           // surrogate
        {"\xC3(", R"("\ufffd(")"},                                             // bad continuation
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.in), c.out) << c.in;
}

FileResult Recognised() {
    FileResult r;
    r.path = "/m/a.mp3";
    r.title = "T";
    r.artist = "A";
    r.album = "L";
    r.found = true;
    r.settled = Settlement::kFingerprint;
    r.outcome = OutcomeRecord{2, 11, 4294967295u, 7};
    Fingerprint fp{};
    fp[0] = 1;
    fp[255] = 4294967295u;
    r.fingerprint = fp;
    return r;
}

TEST(JsonLine, CarriesTheRecordsAndTheFingerprintOnlyWhenAsked) {
    FileResult r = Recognised();
    EXPECT_EQ(
        JsonLine(r, false, false, false),
        R"({"path":"/m/a.mp3","title":"T","artist":"A","album":"L","found":true,"settled":"fingerprint",)"
        R"("outcome":2,"sig1":11,"sig2":4294967295,"answer_id":7})");
    std::string withFp = JsonLine(r, true, false, false);
    EXPECT_NE(withFp.find(R"("fingerprint":[1,0,0,)"), std::string::npos);
    EXPECT_NE(withFp.find(R"(,0,4294967295]})"), std::string::npos);

    FileResult notFound;
    notFound.path = "/m/b.mp3";
    notFound.settled = Settlement::kNotFound;
    EXPECT_EQ(JsonLine(notFound, true, false, false),
              R"({"path":"/m/b.mp3","title":"","artist":"","album":"","found":false,"settled":"not found",)"
              R"("fingerprint":null})");

    r.tagChanges = {{"title", "Old \"1\"", "T"}};
    EXPECT_NE(JsonLine(r, false, true, true)
                  .find(R"("tag_changes_planned":[{"field":"title","from":"Old \"1\"","to":"T"}])"),
              std::string::npos);
}

TEST(TableWriter, AlignsColumnsAndCutsLongValues) {
    std::vector<FileResult> rows(3);
    rows[0] = Recognised();
    rows[0].settled = Settlement::kSignature;
    rows[0].title = "Caf\xC3\xA9";
    rows[1].path = "/m/b.ogg";
    rows[1].settled = Settlement::kNotFound;
    rows[2].path = "/very/long/folder/names/that/go/on/and/on/and/on/for/ever/song.flac";
    rows[2].title = "A title that is much longer than the column allows";
    rows[2].found = true;
    rows[2].settled = Settlement::kFingerprint;
    const std::string expected =
        "FILE                                              TITLE                             ARTIST  ALBUM  "
        "SETTLED BY\n"
        "/m/a.mp3                                          Caf\xC3\xA9                              A       "
        "L      signature\n"
        "/m/b.ogg                                          -                                 -       -      "
        "not found\n"
        "\xE2\x80\xA6mes/that/go/on/and/on/and/on/for/ever/song.flac  A title that is much longer "
        "tha\xE2\x80\xA6  -       -      fingerprint\n";
    EXPECT_EQ(FormatTable(rows, false, false), expected);

    rows[0].tagChanges = {{"album", "", "L"}};
    rows[1].tagError = "TagLib could not save the tags";
    std::string withTags = FormatTable(rows, true, true);
    EXPECT_NE(withTags.find("dry run"), std::string::npos);
    EXPECT_NE(withTags.find("  /m/a.mp3: album \"\" -> \"L\"\n"), std::string::npos);
    EXPECT_NE(withTags.find("  /m/b.ogg: NOT WRITTEN: TagLib could not save the tags\n"), std::string::npos);
}

TEST(TableWriter, FitToWidthNeverSplitsACharacter) {
    EXPECT_EQ(FitToWidth("\xC3\xA9\xC3\xA9\xC3\xA9", 2, false), "\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(FitToWidth("\xC3\xA9\xC3\xA9\xC3\xA9", 2, true), "\xE2\x80\xA6\xC3\xA9");
    EXPECT_EQ(FitToWidth("abc", 3, false), "abc");
    EXPECT_EQ(DisplayWidth("\xF0\x9F\x8E\xB5x"), 2u);
}

TEST(ProgressBar, ShowsFilesBatchesRateAndTimeLeft) {
    EXPECT_EQ(FormatProgress({0, 200, 0, 2, 0.0}, 10), "[----------]   0/200 files  batch 0/2");
    EXPECT_EQ(FormatProgress({100, 200, 1, 2, 4.0}, 10),
              "[#####-----] 100/200 files  batch 1/2  25.0 files/s  0:04 left");
    EXPECT_EQ(FormatProgress({3, 3, 0, 0, 2.0}, 4), "[####] 3/3 files  1.5 files/s");
    EXPECT_EQ(FormatProgress({1, 7201, 0, 0, 1.0}, 4), "[----]    1/7201 files  1.0 files/s  2:00:00 left");
}

TEST(ProgressBar, DrawsNothingWhenStderrIsNotATerminal) {
    std::ostringstream err;
    ProgressBar off(err, false, 10, 1);
    off.Update(5, 0);
    off.Clear();
    EXPECT_EQ(err.str(), "");
    ProgressBar on(err, true, 10, 1);
    on.Update(5, 0);
    on.Clear();
    EXPECT_NE(err.str().find("5/10 files"), std::string::npos);
}

TEST(Summary, CountsEachWayOfSettling) {
    std::vector<FileResult> rs(4);
    rs[0].settled = Settlement::kSignature;
    rs[1].settled = Settlement::kSignature;
    rs[2].settled = Settlement::kNotFound;
    rs[3].settled = Settlement::kFailed;
    EXPECT_EQ(FormatSummary(rs, 0, 1.25), "4 files: 2 by signature, 1 not found, 1 failed (1.2 s)");
    EXPECT_EQ(FormatSummary({}, 3, 0), "3 files: 3 not attempted (0.0 s)");
    EXPECT_EQ(FormatSummary({}, 0, 0), "0 files (0.0 s)");
}

}  // namespace
}  // namespace lumoreco::cli
