/*
 * Checks the lines that QueryBySignature and QueryByFingerprint send for a list of records, and
 * the statuses, answer ids and settled flag that come back. A test queues scripted answers or
 * refusals at the request manager, runs a query with Context() and Facts(), and then compares the
 * one recorded body from SentBody() with the expected text. The manager is a single shared
 * instance, so the fixture resets it around every test, and a test that wants to read a second
 * body has to reset it first. Answer lines belong to records by position, which several tests rely
 * on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptedRequestMgr.h"
#include "os/Os.h"
#include "protocol/QueryLines.h"
#include "records/TextCopy.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

using lumoreco::QueryByFingerprint;
using lumoreco::QueryBySignature;

namespace fs = std::filesystem;

namespace {

// These are six literal characters, not a CR and LF pair; the offsets of 6 below are the length of
// this text.
constexpr const char* kLineEnd = "%0D%0A";

class QueryLines : public ::testing::Test {
protected:
    void SetUp() override { mgr().Reset(); }
    void TearDown() override { mgr().Reset(); }

    // Built anew for each query, so a test that assigns prefix_ first sees it in the lines of the
    // next call.
    lumoreco::QueryContext Context() { return {server_, prefix_, stats_}; }

    const std::string server_ = "http://127.0.0.1:9/reco";
    std::string prefix_ = "p,q,r";
    lumoreco::QueryStatistics stats_;

    static ScriptedRequestMgr& mgr() { return ScriptedRequestMgr::Instance(); }

    // The facts of the records' files, read as the drivers read them when they fill a record.
    const lumoreco::FileFacts* Facts(const RECO_ITEM* items, int32_t count) {
        // The pointer returned goes into facts_, so it holds only until the next call of Facts()
        // clears and refills the vector.
        facts_.clear();
        // Null records are not read here, so a test can hand the same null list to Facts() and to
        // the query.
        if (items == nullptr || count <= 0) return nullptr;
        for (int32_t i = 0; i < count; ++i) facts_.push_back(lumoreco::ReadFileFacts(items[i].szPath));
        return facts_.data();
    }
    std::vector<lumoreco::FileFacts> facts_;

    // The size matters to the tests: it goes out as the sixth value of the meta field, so 900
    // bytes show up as "900".
    std::string MakeFile(const std::string& name, size_t size) const {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(lumoreco::testkit::WriteFile(path, std::string(size, 'x'))) << path;
        return path;
    }

    // The record of the worked example: Song, Band, Disc, tag values 3 and 10, signature words
    // 0x1A2B and 0xFF, at path.
    static RECO_ITEM ExampleRecord(const std::string& path) {
        // Fields not set below keep their defaults. The empty szAnswerField4 is what shows as
        // nothing between the size and the file name in "900||x.mp3".
        RECO_ITEM item;
        lumoreco::CopyText(item.tagTexts.szTitle, 127, "Song");
        lumoreco::CopyText(item.tagTexts.szArtist, 127, "Band");
        lumoreco::CopyText(item.tagTexts.szAlbum, 255, "Disc");
        item.nTagValueA = 3;
        item.nTagValueB = 10;
        item.dwSig1 = 0x1A2B;
        item.dwSig2 = 0xFF;
        lumoreco::CopyText(item.szPath, 259, path.c_str());
        return item;
    }

    // The one query body the server received, decoded.
    static std::string SentBody() {
        EXPECT_EQ(mgr().Requests().size(), 1u);
        // A failed EXPECT_EQ lets the test go on, so back() must not be reached with an empty
        // list.
        return mgr().Requests().empty() ? std::string() : mgr().Requests().back().decodedBody;
    }

    // Each piece keeps its line end, so the sizes compared by the tests include those six
    // characters. For "ab%0D%0Acd%0D%0A" the result is "ab%0D%0A" and "cd%0D%0A", and start stops
    // at 16, the size of the body. Text behind the last line end leaves start short of the size
    // and fails the check.
    static std::vector<std::string> SplitLines(const std::string& body) {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end; (end = body.find(kLineEnd, start)) != std::string::npos; start = end + 6) {
            lines.push_back(body.substr(start, end + 6 - start));
        }
        EXPECT_EQ(start, body.size()) << "the body ends with a line end";
        return lines;
    }

    lumoreco::testkit::TempFolder dir_;
};

TEST_F(QueryLines, SignatureLineOfTheWorkedExample) {
    RECO_ITEM item = ExampleRecord(MakeFile("x.mp3", 900));
    mgr().PushPlainAnswer("2\n");
    bool allSettled = false;
    EXPECT_TRUE(QueryBySignature(Context(), &allSettled, &item, Facts(&item, 1), 1));
    // The leading 0 marks the signature query and the prefix follows it directly. The signature
    // words go out as lower-case hexadecimal without leading zeros, 0x1A2B as "1a2b" and 0xFF as
    // "ff".
    EXPECT_EQ(SentBody(), "0p,q,r%09meta=Song|Band|Disc|3|10|900||x.mp3%09sig=1a2b%2Cff%0D%0A");
    EXPECT_TRUE(allSettled);
    EXPECT_EQ(item.nStatus, RECO_STATUS_NOT_FOUND);
}

TEST_F(QueryLines, FingerprintLineOfTheWorkedExample) {
    RECO_ITEM item = ExampleRecord(MakeFile("x.mp3", 900));
    std::ostringstream list;
    // The words differ in length and value, so a swapped, padded or missing word changes the text:
    // word 1 is "10001", word 2 "20002", word 255 "deadbeef".
    for (uint32_t i = 0; i < 256; ++i) {
        item.fingerprint[i] = i == 255 ? 0xDEADBEEFu : i * 0x10001u;
        list << std::hex << item.fingerprint[i] << (i < 255 ? "%2C" : "");
    }
    // Checks the expected text itself, so that a formatting slip in this loop is not mistaken for
    // a wrong line.
    ASSERT_EQ(list.str().substr(0, 16), "0%2C10001%2C2000");
    // The first field of an answer line gives the status, here found, and the second becomes
    // lAnswerId.
    mgr().PushPlainAnswer("1\t9\tT\n");
    EXPECT_TRUE(QueryByFingerprint(Context(), &item, Facts(&item, 1), 1));
    EXPECT_EQ(SentBody(),
              "1p,q,r%09meta=Song|Band|Disc|3|10|900||x.mp3%09sig=1a2b%2Cff%09fp=" + list.str() + "%0D%0A");
    EXPECT_EQ(item.nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(item.lAnswerId, 9);
}

TEST_F(QueryLines, ValuesGoOutAsTheyAre) {
    struct Case {
        const char* what;
        std::string path;
        std::string expectedName;
        std::string expectedSize;
    };
    const std::string file = MakeFile("song a.ogg", 12);
    const fs::path big = dir_.File("big.wav");
    // The temporary stream closes at the end of this statement; resize_file needs the file to
    // exist already.
    std::ofstream(big, std::ios::binary).put('x');
    // 2^31 + 5 is 2147483653, and less 2^32 that is -2147483643, the size the last case expects.
    fs::resize_file(big, (uint64_t{1} << 31) + 5);  // sparse; its low 32 bits read as negative
    // The two paths that name no file expect size 0 and are still sent.
    const Case cases[] = {
        {"the name behind the last separator", file, "song a.ogg", "12"},
        {"no separator: the whole path", "lonely.mp3", "lonely.mp3", "0"},
        // A backslash separates on Windows only.
        {"a backslash", "dir\\sub\\tune.mp3",
         lumoreco::os::kPathSeparator == '\\' ? "tune.mp3" : "dir\\sub\\tune.mp3", "0"},
        {"a file of 2 GiB and more", big.string(), "big.wav", "-2147483643"},
    };
    for (const Case& c : cases) {
        mgr().Reset();
        RECO_ITEM item;
        // A value separator, a lone tab code and a real tab in a title all go out unchanged; the
        // negative number below goes out as signed decimal.
        lumoreco::CopyText(item.tagTexts.szTitle, 127, "a|b%09c\td");
        item.nTagValueA = -5;
        lumoreco::CopyText(item.szPath, 259, c.path.c_str());
        bool allSettled = false;
        ASSERT_TRUE(QueryBySignature(Context(), &allSettled, &item, Facts(&item, 1), 1)) << c.what;
        EXPECT_EQ(SentBody(), "0p,q,r%09meta=a|b%09c\td|||-5|0|" + c.expectedSize + "||" + c.expectedName +
                                  "%09sig=0%2C0%0D%0A")
            << c.what;
    }
}

// Texts from a file must not end their line or open a field: the "%" of a line end or of a
// field marker goes out as "%25"; anything that only resembles a marker goes out unchanged.
TEST_F(QueryLines, MarkersInValuesGoOutInert) {
    struct Case {
        const char* text;
        const char* sent;
    };
    // In "%0D%0D%0A" the first "%0D" is not part of a line end and stays, while both percent signs
    // of the line end behind it are encoded. In a field marker only the percent sign of "%09" is,
    // so the "%2C" further on stays. The name before the "=" may be any, as "future" shows, but
    // not empty.
    const Case cases[] = {
        {"Nice%0D%0ASong", "Nice%250D%250ASong"},
        {"%0D%0A%0D%0A", "%250D%250A%250D%250A"},
        {"%0D%0D%0A", "%0D%250D%250A"},
        {"x%09sig=1%2C2", "x%2509sig=1%2C2"},
        {"x%09meta=y%09fp=3", "x%2509meta=y%2509fp=3"},
        {"x%09future=1", "x%2509future=1"},
        // Not markers: a lone tab code, a half line end, another case, a name without "=".
        {"a%09b", "a%09b"},
        {"a%0Db%0A", "a%0Db%0A"},
        {"a%0d%0a", "a%0d%0a"},
        {"a%09sig", "a%09sig"},
        {"a%09=", "a%09="},
        {"100% |", "100% |"},
    };
    for (const Case& c : cases) {
        mgr().Reset();
        // No such file is created, so the size is 0 and the text need not be a valid file name. It
        // holds no separator, so the whole name is sent.
        const std::string path = dir_.File(std::string("f") + c.text + ".mp3");
        RECO_ITEM item;
        lumoreco::CopyText(item.tagTexts.szTitle, 127, c.text);
        lumoreco::CopyText(item.tagTexts.szArtist, 127, c.text);
        lumoreco::CopyText(item.tagTexts.szAlbum, 255, c.text);
        lumoreco::CopyText(item.szAnswerField4, 31, c.text);
        lumoreco::CopyText(item.szPath, 259, path.c_str());
        bool allSettled = false;
        ASSERT_TRUE(QueryBySignature(Context(), &allSettled, &item, Facts(&item, 1), 1)) << c.text;
        const std::string v = c.sent;
        EXPECT_EQ(SentBody(), "0p,q,r%09meta=" + v + "|" + v + "|" + v + "|0|0|0|" + v + "|f" + v +
                                  ".mp3%09sig=0%2C0%0D%0A")
            << c.text;

        mgr().Reset();
        ASSERT_TRUE(QueryByFingerprint(Context(), &item, Facts(&item, 1), 1)) << c.text;
        const std::string body = SentBody();
        // The first line end found is also the last six characters, so no value has opened a
        // second line.
        EXPECT_EQ(body.find(kLineEnd), body.size() - 6) << c.text;
        EXPECT_NE(body.find("meta=" + v + "|"), std::string::npos) << c.text;
    }
}

TEST_F(QueryLines, OneLinePerRecordInOrderAndTheStatusesAreReset) {
    std::vector<RECO_ITEM> items(4);
    const int32_t before[] = {RECO_STATUS_FOUND, RECO_STATUS_NOT_FOUND, RECO_STATUS_RETRY,
                              RECO_STATUS_NO_ANSWER};
    for (int i = 0; i < 4; ++i) {
        // The signature word tells the lines apart: record i is expected to send "sig=" with i +
        // 1.
        items[i].dwSig1 = static_cast<uint32_t>(i + 1);
        items[i].nStatus = before[i];
    }

    // The signature query resets every status, so all four take a line.
    mgr().PushPlainAnswer("2\n2\n2\n1\t4\n");
    bool allSettled = false;
    EXPECT_TRUE(QueryBySignature(Context(), &allSettled, items.data(), Facts(items.data(), 4), 4));
    const auto lines = SplitLines(SentBody());
    ASSERT_EQ(lines.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(lines[i].find("sig=" + std::to_string(i + 1) + "%2C0"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_NOT_FOUND);
    EXPECT_EQ(items[3].nStatus, RECO_STATUS_FOUND);
    EXPECT_EQ(items[3].lAnswerId, 4);
    EXPECT_TRUE(allSettled);

    // The fingerprint query keeps FOUND, which then takes no answer line.
    for (int i = 0; i < 4; ++i) items[i].nStatus = before[i];
    mgr().Reset();
    // Three answers serve four lines: record 0 is still sent but takes none. If it took one,
    // record 3 would be left without an answer.
    mgr().PushPlainAnswer("2\n2\n2\n");
    EXPECT_TRUE(QueryByFingerprint(Context(), items.data(), Facts(items.data(), 4), 4));
    EXPECT_EQ(SplitLines(SentBody()).size(), 4u);
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_FOUND);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(items[i].nStatus, RECO_STATUS_NOT_FOUND) << i;
}

// The query returns true in all four cases, so the flag alone tells whether the record was
// settled.
TEST_F(QueryLines, TheSettledFlagIsOnlyEverSetToTrue) {
    struct Case {
        std::string answer;
        bool flagBefore;
        bool flagAfter;
    };
    const Case cases[] = {
        {"2\n", false, true},   // result 1
        {"3\n", false, false},  // result 0
        {"3\n", true, true},    // never set to false
        {"", false, false},     // result 2: nothing came back
    };
    for (const Case& c : cases) {
        mgr().Reset();
        RECO_ITEM item;
        // An empty answer in the table stands for a refused request.
        if (c.answer.empty()) {
            mgr().PushRefused();
        } else {
            mgr().PushPlainAnswer(c.answer);
        }
        bool flag = c.flagBefore;
        EXPECT_TRUE(QueryBySignature(Context(), &flag, &item, Facts(&item, 1), 1));
        EXPECT_EQ(flag, c.flagAfter) << "answer \"" << c.answer << "\"";
    }
}

TEST_F(QueryLines, AFailedRequestLeavesEveryRecordWithoutAnswer) {
    std::vector<RECO_ITEM> items(2);
    mgr().PushRefused();
    bool allSettled = false;
    EXPECT_TRUE(QueryBySignature(Context(), &allSettled, items.data(), Facts(items.data(), 2), 2));
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_NO_ANSWER);
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NO_ANSWER);

    // A record already found keeps its status when an answer arrives, but a refused request turns
    // it into RECO_STATUS_NO_ANSWER like the others.
    items[0].nStatus = RECO_STATUS_FOUND;
    mgr().PushRefused();
    EXPECT_TRUE(QueryByFingerprint(Context(), items.data(), Facts(items.data(), 2), 2));
    EXPECT_EQ(items[0].nStatus, RECO_STATUS_NO_ANSWER);
    EXPECT_EQ(items[1].nStatus, RECO_STATUS_NO_ANSWER);
    // There was no reset in between, so this covers both refused requests.
    EXPECT_TRUE(mgr().AllClosedOnce());
}

// The two queries differ for a count of 0: with a valid record the signature query returns true
// and leaves the flag alone, while the fingerprint query returns false. Null records make both
// return false.
TEST_F(QueryLines, NothingIsSentForNoRecords) {
    RECO_ITEM item;
    bool flag = false;
    EXPECT_FALSE(QueryBySignature(Context(), &flag, nullptr, Facts(nullptr, 1), 1));
    EXPECT_TRUE(QueryBySignature(Context(), &flag, &item, Facts(&item, 0), 0));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(QueryByFingerprint(Context(), nullptr, nullptr, 1));
    EXPECT_FALSE(QueryByFingerprint(Context(), &item, nullptr, 0));
    EXPECT_FALSE(QueryByFingerprint(Context(), &item, nullptr, -1));
    EXPECT_TRUE(mgr().Requests().empty());
}

TEST_F(QueryLines, AnOverLongLineIsCutBeforeItsLineEnd) {
    // A prefix that alone exceeds the limit: each line is cut to the limit and still ends with
    // its line end, so the server sees one line per record.
    prefix_ = std::string(5000, 'P');
    std::vector<RECO_ITEM> items(3);

    mgr().PushPlainAnswer("2\n2\n2\n");
    bool allSettled = false;
    EXPECT_TRUE(QueryBySignature(Context(), &allSettled, items.data(), Facts(items.data(), 3), 3));
    auto lines = SplitLines(SentBody());
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        // The limit counts the line end: 1017 characters of text, here "0" and 1016 times "P",
        // plus 6. A fingerprint line has 4089 plus 6.
        EXPECT_EQ(line.size(), 1023u);
        // Each line starts again with the query's digit and the prefix, so nothing cut from one
        // line runs into the next.
        EXPECT_EQ(line.substr(0, 6), "0PPPPP");
    }
    EXPECT_TRUE(allSettled) << "every answer line landed on its own record";

    mgr().Reset();
    mgr().PushPlainAnswer("2\n2\n2\n");
    EXPECT_TRUE(QueryByFingerprint(Context(), items.data(), Facts(items.data(), 3), 3));
    lines = SplitLines(SentBody());
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 4095u);
    for (const RECO_ITEM& r : items) EXPECT_EQ(r.nStatus, RECO_STATUS_NOT_FOUND);
}

TEST_F(QueryLines, ACutLineDoesNotSplitAMultiByteCharacter) {
    // "0x" and then two-byte characters: 1017 characters before the line end would end in the
    // middle of one, so UTF-8 text keeps one byte less. Text in the ANSI code page is cut by bytes.
    std::string prefix = "x";
    // 600 characters of two bytes make 1200 bytes, enough to pass the limit of a signature line.
    for (int i = 0; i < 600; ++i) prefix += "\xc3\xa9";
    prefix_ = prefix;
    RECO_ITEM item;
    mgr().PushPlainAnswer("2\n");
    bool allSettled = false;
    EXPECT_TRUE(QueryBySignature(Context(), &allSettled, &item, Facts(&item, 1), 1));
    const std::string body = SentBody();
    // Behind "0x" there is room for 1015 bytes, which is 507 whole characters and the first byte
    // of another. Dropping that byte gives 2 + 1014 + 6 = 1022; keeping it gives 1023, with "\xc3"
    // right before the line end.
    if (lumoreco::os::kTextsAreUtf8) {
        ASSERT_EQ(body.size(), 1022u);
        EXPECT_EQ(body.substr(body.size() - 8), "\xc3\xa9%0D%0A");
    } else {
        ASSERT_EQ(body.size(), 1023u);
        EXPECT_EQ(body.substr(body.size() - 8), "\xa9\xc3%0D%0A");
    }
}

}  // namespace
