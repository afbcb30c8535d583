// The log companion writing into the per-user temporary folder of a private TMPDIR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "os/Os.h"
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

// Points TMPDIR at a fresh folder for the length of one test, so the log folder is the test's own.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(setenv("TMPDIR", dir_.Path().c_str(), 1), 0);
        char folder[4096];
        ASSERT_TRUE(lumoreco::os::GetTempFolder(folder, sizeof folder));
        logFolder_ = folder;
    }

    std::string LogText(const std::string& name) const { return testkit::ReadFile(logFolder_ + name); }

    TempFolder dir_;
    std::string logFolder_;

private:
    testkit::ScopedVariable tmpdir_{"TMPDIR"};
};

// One log line taken apart: "YYYY-MM-DD HH:MM:SS.mmm [tag] text". Read by hand rather than with
// <regex>, whose GCC 12 headers do not build warning-free with the sanitizers at -O2.
struct LogLine {
    std::string tag;
    std::string text;
};

std::optional<LogLine> ParseLogLine(const std::string& line) {
    const std::string shape = "dddd-dd-dd dd:dd:dd.ddd [";
    if (line.size() < shape.size()) return std::nullopt;
    for (size_t k = 0; k < shape.size(); ++k) {
        const bool digit = line[k] >= '0' && line[k] <= '9';
        if (shape[k] == 'd' ? !digit : line[k] != shape[k]) return std::nullopt;
    }
    const size_t close = line.find("] ", shape.size());
    if (close == std::string::npos || line.find(']', shape.size()) != close) return std::nullopt;
    return LogLine{line.substr(shape.size(), close - shape.size()), line.substr(close + 2)};
}

TEST_F(LogTest, AppendsOneFormattedLinePerCall) {
    ASSERT_TRUE(testkit::WriteFile(logFolder_ + "logreco.txt", "earlier line\n"));
    VQ_Log("logreco.txt", 1, "In RecoSongs", "%s", "In");
    VQ_Log("logreco.txt", 1, "In RecoSongs", "OUT==%d %s %.2f", 2, "ünï", 0.5);

    const std::vector<std::string> lines = Lines(LogText("logreco.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "earlier line");
    const auto first = ParseLogLine(lines[1]);
    ASSERT_TRUE(first) << lines[1];
    EXPECT_EQ(first->tag, "In RecoSongs");
    EXPECT_EQ(first->text, "In");
    const auto second = ParseLogLine(lines[2]);
    ASSERT_TRUE(second) << lines[2];
    EXPECT_EQ(second->text, "OUT==2 ünï 0.50");
}

// A text with line breaks, or a very long one, still makes exactly one line.
TEST_F(LogTest, EachCallIsExactlyOneLine) {
    VQ_Log("log.txt", 1, "tag\nwith break", "first\nsecond\r\nthird");
    // An odd start, so that a cut at any even length falls inside a character.
    std::string longText = "x";
    for (int i = 0; i < 100000; ++i) longText += "é";
    VQ_Log("log.txt", 1, "long", "%s", longText.c_str());
    VQ_Log("log.txt", 1, "no format", nullptr);

    const std::vector<std::string> lines = Lines(LogText("log.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("[tag with break] first second  third"));
    // Cut short, and between two characters, not inside one.
    EXPECT_THAT(lines[1], ::testing::HasSubstr("[long] xéééé"));
    EXPECT_LT(lines[1].size(), longText.size());
    EXPECT_THAT(lines[1], ::testing::EndsWith("é"));
    EXPECT_THAT(lines[2], ::testing::EndsWith("[no format] "));
}

std::string LocalMinute(time_t when) {
    struct tm local;
    localtime_r(&when, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Far from UTC, so a stamp in UTC could not pass for local time.
TEST_F(LogTest, StampIsLocalTime) {
    std::string before, after;
    {
        testkit::ScopedVariable tz("TZ", "LMR-13:30");
        tzset();
        before = LocalMinute(time(nullptr));
        VQ_Log("time.txt", 1, "t", "x");
        after = LocalMinute(time(nullptr));
    }
    tzset();

    const std::string line = LogText("time.txt");
    ASSERT_GE(line.size(), 16u);
    EXPECT_THAT(line.substr(0, 16), ::testing::AnyOf(before, after));
}

TEST_F(LogTest, NamesThatLeaveTheFolderAreRefused) {
    const std::string outside = dir_.File("escape.txt");
    const std::vector<std::string> names = {
        "",
        ".",
        "..",
        "../escape.txt",
        "sub/escape.txt",
        outside,
        "..\\escape.txt",
        std::string("escape.txt\0.log", 15),
        std::string(300, 'n'),
    };
    for (const std::string& name : names) VQ_Log(name, 1, "tag", "text");

    EXPECT_FALSE(testkit::FileExists(outside));
    // Nothing at all was written into the log folder either.
    EXPECT_TRUE(std::filesystem::is_empty(logFolder_));
}

TEST_F(LogTest, FailuresStayWithTheLog) {
    // A link planted where the log goes is not followed.
    const std::string target = dir_.File("target.txt");
    ASSERT_TRUE(testkit::WriteFile(target, "keep\n"));
    ASSERT_EQ(symlink(target.c_str(), (logFolder_ + "linked.txt").c_str()), 0);
    errno = EDOM;
    VQ_Log("linked.txt", 1, "tag", "text");
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(testkit::ReadFile(target), "keep\n");

    // No usable temporary folder: the line is dropped, the caller notices nothing.
    TempFolder other;
    const std::string blocker = other.File("lumoreco-" + std::to_string(geteuid()));
    ASSERT_TRUE(testkit::WriteFile(blocker, "a file where the folder should be"));
    setenv("TMPDIR", other.Path().c_str(), 1);
    errno = ERANGE;
    VQ_Log("logreco.txt", 1, "tag", "text");
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(testkit::ReadFile(blocker), "a file where the folder should be");
}

TEST_F(LogTest, LinesFromSeveralThreadsDoNotInterleave) {
    constexpr int kThreads = 6;
    constexpr int kLinesEach = 300;
    const std::string payload(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &payload] {
            for (int i = 0; i < kLinesEach; ++i)
                VQ_Log("busy.txt", 1, "worker", "%d:%d:%s", t, i, payload.c_str());
        });
    }
    for (std::thread& thread : threads) thread.join();

    const std::vector<std::string> lines = Lines(LogText("busy.txt"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
    std::vector<int> nextOf(kThreads, 0);
    for (const std::string& line : lines) {
        const auto parsed = ParseLogLine(line);
        ASSERT_TRUE(parsed && parsed->tag == "worker") << line;
        int t = -1, i = -1, used = 0;
        ASSERT_EQ(std::sscanf(parsed->text.c_str(), "%d:%d:%n", &t, &i, &used), 2) << line;
        EXPECT_EQ(parsed->text.substr(static_cast<size_t>(used)), std::string(300, 'p')) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        // Each thread's own lines keep their order.
        EXPECT_EQ(i, nextOf[t]++);
    }
}

}  // namespace
