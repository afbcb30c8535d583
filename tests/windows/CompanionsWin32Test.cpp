// The Windows companions under Wine: the log (local time, one appended line per call, in the
// temporary folder, links refused, texts cut by bytes) and the tags over TagLib, whose texts come
// in the ANSI code page, as every text of the player does on Windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "TagDealer.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace {

namespace testkit = lumoreco::testkit;
using testkit::TempFolder;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The UTF-8 text in the ANSI code page, as Windows' narrow functions would show it.
std::string Ansi(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<size_t>(MultiByteToWideChar(
        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], static_cast<int>(wide.size()))));
    std::string ansi(wide.size() * 4, '\0');
    ansi.resize(
        static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                &ansi[0], static_cast<int>(ansi.size()), nullptr, nullptr)));
    return ansi;
}

class LogWin32Test : public ::testing::Test {
protected:
    std::string LogText(const std::string& name) const { return testkit::ReadFile(dir_.File(name)); }

    TempFolder dir_;
    testkit::ScopedVariable tmp_{"TMP", dir_.Path()};
};

const std::regex kLine(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):\d\d\.\d{3} \[([^\]]*)\] (.*))");

TEST_F(LogWin32Test, AppendsOneLocalTimeLinePerCallInTheTemporaryFolder) {
    ASSERT_TRUE(testkit::WriteFile(dir_.File("logreco.txt"), "earlier line\n"));
    SYSTEMTIME before;
    GetLocalTime(&before);
    VQ_Log("logreco.txt", 1, "In RecoSongs", "%s", "In");
    VQ_Log("logreco.txt", 1, "In RecoSongs", "OUT==%d\r\nforged %s", 2, "line");
    SYSTEMTIME after;
    GetLocalTime(&after);

    const std::vector<std::string> lines = Lines(LogText("logreco.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_EQ(m[6], "In RecoSongs");
    EXPECT_EQ(m[7], "In");
    // The stamp is the local time of the call (the minute before or after it).
    const int hour = std::stoi(m[4]), minute = std::stoi(m[5]);
    EXPECT_TRUE((hour == before.wHour && minute == before.wMinute) ||
                (hour == after.wHour && minute == after.wMinute))
        << lines[1];
    ASSERT_TRUE(std::regex_match(lines[2], m, kLine)) << lines[2];
    EXPECT_EQ(m[7], "OUT==2  forged line");
}

TEST_F(LogWin32Test, TextsAreCutByBytesAndNamesStayInTheFolder) {
    // 70 000 bytes of a two-byte UTF-8 character: in the ANSI code page every byte is one
    // character, so the cut falls on the limit whatever the bytes are.
    const std::string longText(70000, '\xC3');
    VQ_Log("cut.txt", 1, "t", "%s", longText.c_str());
    const std::vector<std::string> lines = Lines(LogText("cut.txt"));
    ASSERT_EQ(lines.size(), 1u);
    const size_t text = lines[0].find("] ") + 2;
    EXPECT_EQ(lines[0].size() - text, 64u * 1024u);

    for (const char* name : {"..\\escape.txt", "a\\b.txt", "a/b.txt", "..", ""}) {
        SCOPED_TRACE(name);
        VQ_Log(name, 1, "t", "x");
    }
    EXPECT_THAT(dir_.List(), ::testing::ElementsAre("cut.txt"));
}

TEST_F(LogWin32Test, ALinkAtTheLogNameIsNotFollowed) {
    const std::string target = dir_.Write("target.txt", {'k', 'e', 'e', 'p'});
    if (!CreateSymbolicLinkA(dir_.File("linked.txt").c_str(), target.c_str(), 0)) {
        GTEST_SKIP() << "this system makes no symbolic links (error " << GetLastError() << ")";
    }
    VQ_Log("linked.txt", 1, "t", "x");
    EXPECT_EQ(testkit::ReadFile(target), "keep");
}

TEST_F(LogWin32Test, LinesFromSeveralThreadsDoNotInterleave) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const std::string text(3000, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i) VQ_Log("threads.txt", 1, "t", "%s", text.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::vector<std::string> lines = Lines(LogText("threads.txt"));
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines) {
        const std::string text = line.substr(line.find("] ") + 2);
        EXPECT_EQ(text, std::string(3000, text[0]));
    }
}

class TagDealerWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("LUMORECO_TEST_AUDIO_DIR");
        if (dir == nullptr) GTEST_SKIP() << "run through tag_fixtures.py, which makes the audio";
        dir_ = dir;
    }
    std::string File(const std::string& name) const { return dir_ + "\\" + name; }

    std::string dir_;
};

TEST_F(TagDealerWin32Test, TextsComeInTheAnsiCodePage) {
    const std::string title = Ansi("Caf\xC3\xA9 \xC3\x9Cn\xC3\xAF \xE6\x97\xA5\xE6\x9C\xAC");
    if (GetACP() != CP_UTF8) {
        // "é" is one byte, and characters the code page lacks are its default character.
        ASSERT_EQ(title.size(), std::string("Caf? ?n? ??").size());
    }
    for (const char* extension : {"mp3", "ogg", "opus", "flac", "m4a", "wma"}) {
        SCOPED_TRACE(extension);
        VQ_CTagDealer::MusicTag tag;
        ASSERT_TRUE(VQ_CTagDealer::GetTag(File(std::string("song.") + extension).c_str(), &tag));
        EXPECT_EQ(tag.strTitle, title);
        EXPECT_EQ(tag.strArtist, Ansi("Art\xC3\xAFst"));
        EXPECT_EQ(tag.strAlbum, Ansi("Alb\xC3\xBCm"));
        EXPECT_EQ(tag.nDurationSec, 3);
        EXPECT_GT(tag.nBitrateKbps, 0);
    }
}

TEST_F(TagDealerWin32Test, FilesWithoutAudioGiveNoTags) {
    for (const std::string& path :
         {File("empty.mp3"), File("text.mp3"), File("missing.mp3"), dir_, std::string()}) {
        SCOPED_TRACE(path);
        VQ_CTagDealer::MusicTag tag;
        tag.strTitle = "untouched";
        EXPECT_FALSE(VQ_CTagDealer::GetTag(path.c_str(), &tag));
        EXPECT_EQ(tag.strTitle, "untouched");
    }
}

}  // namespace
