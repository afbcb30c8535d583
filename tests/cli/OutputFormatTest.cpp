// The JSON lines, the table, the progress line and the summary.
#include <gtest/gtest.h>

#include <algorithm>

#include "JsonWriter.h"
#include "ProgressBar.h"
#include "Summary.h"
#include "TableWriter.h"
#include "TextForms.h"
#include "testkit/Lines.h"

namespace lumoreco::cli {
namespace {

// Paths and texts come from files and servers: JSON escapes what it must, and a path that is not
// UTF-8 keeps a readable "path" and gains "path_bytes", from which its exact bytes come back.
TEST(JsonLine, EscapesTextsAndGivesEveryPathInAFormThatFindsTheFile) {
    // The first three pieces run on to the title key, so they also fail if a path that is valid
    // UTF-8 gains a second member. In the fourth the lone E9 byte shows as U+FFFD in the readable
    // path and as %E9 in path_bytes, where the percent sign becomes %25, since a bare one would
    // make the way back ambiguous.
    const struct {
        std::string path;
        std::string json;  // the path's members of the line
    } cases[] = {
        {"/m/say \"hi\" \\ now.mp3", R"("path":"/m/say \"hi\" \\ now.mp3","title")"},
        {"/m/a\nb\tc\x1b[2J.mp3", R"("path":"/m/a\nb\tc\u001b[2J.mp3","title")"},
        {"/m/caf\xC3\xA9 \xF0\x9F\x8E\xB5.mp3", "\"path\":\"/m/caf\xC3\xA9 \xF0\x9F\x8E\xB5.mp3\",\"title\""},
        {"/m/caf\xE9 100%.mp3",
         "\"path\":\"/m/caf\xEF\xBF\xBD 100%.mp3\",\"path_bytes\":\"/m/caf%E9%20100%25.mp3\",\"title\""},
        {"/m/\xC0\xAF\xED\xA0\x80.ogg", "\"path_bytes\":\"/m/%C0%AF%ED%A0%80.ogg\""},
    };
    for (const auto& c : cases) {
        FileResult r;
        r.path = c.path;
        r.title = "\x01\x7f";
        EXPECT_NE(JsonLine(r, false, false, false).find(c.json), std::string::npos)
            << JsonLine(r, false, false, false);
    }
    FileResult r;
    // The length is given because a plain literal would end at the zero byte and leave only the
    // first three characters.
    r.title = std::string("nul\0in", 6);
    EXPECT_NE(JsonLine(r, false, false, false).find(R"("title":"nul\u0000in")"), std::string::npos);
}

// Printable is for reading, not for decoding: a backslash stays single, so the result cannot
// always be turned back. Control characters above ASCII count too: C2 9B is valid UTF-8 for one
// and is escaped byte by byte, while C2 A0, a no-break space, passes. A sequence cut off at the
// end of the text is a stray byte.
TEST(TextForms, PrintableEscapesControlsAndStrayBytesOnly) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \\ text", "plain \\ text"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred\x07\x7f", "\\x1b[31mred\\x07\\x7f"},
        {"csi \xC2\x9B kept \xC2\xA0", "csi \\xc2\\x9b kept \xC2\xA0"},
        {"caf\xC3\xA9 \xE9", "caf\xC3\xA9 \\xe9"},
        {"end\xC3", "end\\xc3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

FileResult Recognised() {
    FileResult r;
    r.path = "/m/a.mp3";
    r.title = "T";
    r.artist = "A";
    r.album = "L";
    r.found = true;
    r.settled = Settlement::kFingerprint;
    // The third value is the largest a 32-bit unsigned number holds; printed as signed it would
    // come out as -1.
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

    // Without an outcome record the four members from outcome to answer_id are left out, but a
    // fingerprint that was asked for and does not exist is written as null, so a reader can tell
    // it from one not asked for.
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
    // Five bytes but four columns: padding by bytes would shift the rest of this row one column to
    // the left.
    rows[0].title = "Caf\xC3\xA9";
    rows[1].path = "/m/b.ogg";
    rows[1].settled = Settlement::kNotFound;
    rows[2].path = "/very/long/folder/names/that/go/on/and/on/and/on/for/ever/song.flac";
    rows[2].title = "A title that is much longer than the column allows";
    rows[2].found = true;
    rows[2].settled = Settlement::kFingerprint;
    // Two spaces part the columns. The path is cut at its front to 48 columns so that the file
    // name stays, the title at its end to 32, the ellipsis counted in both. Empty values print as
    // a dash.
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

    // An empty old value still shows, as a pair of quotes. A row with a tag error gets a line of
    // its own under the table, even without changes.
    rows[0].tagChanges = {{"album", "", "L"}};
    rows[1].tagError = "TagLib could not save the tags";
    std::string withTags = FormatTable(rows, true, true);
    EXPECT_NE(withTags.find("dry run"), std::string::npos);
    EXPECT_NE(withTags.find("  /m/a.mp3: album \"\" -> \"L\"\n"), std::string::npos);
    EXPECT_NE(withTags.find("  /m/b.ogg: NOT WRITTEN: TagLib could not save the tags\n"), std::string::npos);
}

// A name or tag with control characters cannot break a row or drive the terminal: one line per
// row, and no control byte but the line ends.
TEST(TableWriter, ControlCharactersInNamesAndTagsAreShownEscaped) {
    std::vector<FileResult> rows(1);
    rows[0].path = "/m/a\nb\x1b]0;owned\x07.mp3";
    rows[0].title = "T\rX";
    rows[0].found = true;
    rows[0].tagChanges = {{"title", "old\n", "T\rX"}};
    const std::string table = FormatTable(rows, true, false);
    // Where char is signed, a UTF-8 byte such as E2 is negative and would fail the comparison
    // without the cast. Line breaks pass here, so the count below has to catch a raw one.
    for (char c : table) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_NE(table.find("/m/a\\nb\\x1b]0;owned\\x07.mp3"), std::string::npos) << table;
    EXPECT_NE(table.find("T\\rX"), std::string::npos) << table;
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 5) << table;  // head, row, blank, title, change
}

TEST(TableWriter, FitToWidthNeverSplitsACharacter) {
    // Three characters of one column and two bytes each. The ellipsis takes one of the two
    // columns, which leaves room for one character: the first, or with the last argument true the
    // last.
    EXPECT_EQ(FitToWidth("\xC3\xA9\xC3\xA9\xC3\xA9", 2, false), "\xC3\xA9\xE2\x80\xA6");
    EXPECT_EQ(FitToWidth("\xC3\xA9\xC3\xA9\xC3\xA9", 2, true), "\xE2\x80\xA6\xC3\xA9");
    EXPECT_EQ(FitToWidth("abc", 3, false), "abc");
}

// Columns on a terminal: East Asian characters take two, combining marks none; a cut never
// leaves half a wide character.
TEST(TableWriter, DisplayWidthCountsTerminalColumns) {
    const struct {
        const char* text;
        size_t width;
    } cases[] = {
        {"abc", 3},
        {"\xE6\x9D\xB1\xE4\xBA\xAC", 4},  // 東京
        {"\xED\x95\x9C\xEA\xB5\xAD", 4},  // 한국
        {"e\xCC\x81", 1},                 // e and a combining acute accent
        {"\xF0\x9F\x8E\xB5x", 3},         // a musical note emoji and x
        {"\xEF\xBC\xA1", 2},              // a full-width A
        {"\xFF", 1},                      // a byte that is not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.width) << c.text;
    // Three wide characters into five columns: two of them and the ellipsis.
    EXPECT_EQ(FitToWidth("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", 5, false),
              "\xE6\x9D\xB1\xE4\xBA\xAC\xE2\x80\xA6");
    // Ellipsis and one wide character make three columns; a second would make five, so the fourth
    // column stays unused.
    EXPECT_EQ(FitToWidth("\xE6\x9D\xB1\xE4\xBA\xAC\xE9\x83\xBD", 4, true), "\xE2\x80\xA6\xE9\x83\xBD");
}

// A table of CJK titles at a fixed width: every line fits, and every row's last column starts
// at the same terminal column as its header; too narrow for columns, one field per line.
TEST(TableWriter, WideTitlesAlignAndTheTableFitsTheTerminal) {
    std::vector<FileResult> rows(3);
    rows[0].path = "/music/\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B.mp3";
    rows[0].title = "\xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B";  // 夜に駆ける
    rows[0].artist = "YOASOBI";
    rows[0].album = "THE BOOK";
    rows[0].found = true;
    rows[0].settled = Settlement::kSignature;
    rows[1].path = "/music/a-rather-long-folder-name/with-a-long-file-name-as-well.ogg";
    rows[1].title = "Night Song With A Long English Title";
    rows[1].artist = "\xEC\x95\x84\xEC\x9D\xB4\xEC\x9C\xA0";  // 아이유
    rows[1].album = "\xED\x8C\x94\xEB\xA0\x88\xED\x8A\xB8 Palette";
    rows[1].found = true;
    rows[1].settled = Settlement::kFingerprint;
    rows[2].path = "/music/unknown.flac";
    rows[2].settled = Settlement::kNotFound;
    // Zero sets no limit, so for it only the alignment is checked, not the width.
    for (size_t columns : {size_t{0}, size_t{100}, size_t{72}}) {
        const std::vector<std::string> lines = testkit::SplitLines(FormatTable(rows, false, false, columns));
        ASSERT_EQ(lines.size(), 4u);
        // Measured in columns, not bytes: the rows hold different numbers of wide characters, so
        // equal byte offsets would not mean equal places on the screen.
        const size_t at = DisplayWidth(lines[0].substr(0, lines[0].find("SETTLED BY")));
        const char* settled[] = {"signature", "fingerprint", "not found"};
        for (size_t k = 1; k < lines.size(); ++k) {
            EXPECT_EQ(DisplayWidth(lines[k].substr(0, lines[k].rfind(settled[k - 1]))), at)
                << columns << ": " << lines[k];
        }
        for (const std::string& line : lines) {
            if (columns > 0) {
                EXPECT_LE(DisplayWidth(line), columns) << line;
            }
        }
    }
    const std::string narrow = FormatTable(rows, false, false, 40);
    EXPECT_NE(narrow.find("TITLE      \xE5\xA4\x9C\xE3\x81\xAB\xE9\xA7\x86\xE3\x81\x91\xE3\x82\x8B\n"),
              std::string::npos)
        << narrow;
    for (const std::string& line : testkit::SplitLines(narrow)) EXPECT_LE(DisplayWidth(line), 40u) << line;
}

TEST(ProgressBar, ShowsFilesBatchesRateAndTimeLeft) {
    // No time has passed, so there is no rate to work out, and neither rate nor time left is
    // shown.
    EXPECT_EQ(FormatProgress({0, 200, 0, 2, 0.0}, 10), "[----------]   0/200 files  batch 0/2");
    // 100 files in 4.0 s are 25.0 files/s, and the 100 still open take 4 s more.
    EXPECT_EQ(FormatProgress({100, 200, 1, 2, 4.0}, 10),
              "[#####-----] 100/200 files  batch 1/2  25.0 files/s  0:04 left");
    // With no batches that part is dropped, and with nothing left to do so is the time left.
    EXPECT_EQ(FormatProgress({3, 3, 0, 0, 2.0}, 4), "[####] 3/3 files  1.5 files/s");
    // 7200 files at one a second are two hours. The count is padded to the width of the total, and
    // one file of 7201 fills no cell.
    EXPECT_EQ(FormatProgress({1, 7201, 0, 0, 1.0}, 4), "[----]    1/7201 files  1.0 files/s  2:00:00 left");
}

TEST(ProgressBar, DrawsNothingWhenStderrIsNotATerminal) {
    // Both bars write to one stream: it must be empty after the first, so the count found at the
    // end comes from the second. The stream keeps what was drawn before Clear.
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
    // Ways that settled no file are left out. 1.25 lies exactly between two tenths and comes out
    // as 1.2, the even digit.
    EXPECT_EQ(FormatSummary(rs, 0, 1.25), "4 files: 2 by signature, 1 not found, 1 failed (1.2 s)");
    // Files not attempted have no result; their number comes in separately and counts towards the
    // total, here 0 + 3.
    EXPECT_EQ(FormatSummary({}, 3, 0), "3 files: 3 not attempted (0.0 s)");
    EXPECT_EQ(FormatSummary({}, 0, 0), "0 files (0.0 s)");
}

}  // namespace
}  // namespace lumoreco::cli
