/*
 * Checks SendQuery, which takes the text in a buffer, sends it encoded and leaves the decoded
 * answer in the same buffer. Send() prepares such a buffer, runs one query against the scripted
 * request manager and returns the text left behind, while stats_ and the recorded requests show
 * the rest. StartFresh() fills stats_ with values of an earlier request, so a test can tell a
 * statistic that was written from one left alone. Tests that loop over cases call it for each of
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedRequestMgr.h"
#include "common/TextCodec.h"
#include "protocol/QueryTransport.h"

using lumoreco::SendQuery;

namespace {

// None of the scripted answers has this length, so finding it afterwards proves that the statistic
// was not written.
constexpr int32_t kEarlierLength = 99;

// Encodes only the characters of text, whereas SendQuery also encodes the terminating zero. The
// encoder returns memory that the caller must free; a null result becomes an empty string.
std::string EncodedWithoutZero(const std::string& text) {
    char* encoded = lumoreco::common::EncodeText(static_cast<int32_t>(text.size()), text.data());
    std::string result = encoded != nullptr ? encoded : "";
    std::free(encoded);
    return result;
}

class QueryTransport : public ::testing::Test {
protected:
    void SetUp() override { StartFresh(); }
    void StartFresh() {
        mgr().Reset();
        // The state an earlier request left behind.
        stats_.answerLength = kEarlierLength;
        stats_.requestSent = true;
    }
    void TearDown() override { mgr().Reset(); }

    static ScriptedRequestMgr& mgr() { return ScriptedRequestMgr::Instance(); }

    // Sends body through a buffer of capacity bytes and returns what the buffer holds afterwards.
    std::string Send(const std::string& body, uint32_t capacity = 256) {
        std::vector<char> buffer(capacity, 'X');
        std::memcpy(buffer.data(), body.c_str(), body.size() + 1);
        SendQuery({server_, prefix_, stats_}, buffer.data(), capacity);
        const auto end = std::find(buffer.begin(), buffer.end(), '\0');
        EXPECT_NE(end, buffer.end()) << "the buffer holds a zero-terminated text";
        return std::string(buffer.begin(), end);
    }

    const std::string server_ = "http://127.0.0.1:9/reco";
    const std::string prefix_;
    lumoreco::QueryStatistics stats_;
};

TEST_F(QueryTransport, SendsTheEncodedBodyAndLeavesTheDecodedAnswer) {
    mgr().PushPlainAnswer("1\t42\tSong\n2\n");
    EXPECT_EQ(Send("abc"), "1\t42\tSong\n2\n");

    ASSERT_EQ(mgr().Requests().size(), 1u);
    const RecordedRequest& r = mgr().Requests()[0];
    EXPECT_EQ(r.url, "http://127.0.0.1:9/reco");
    EXPECT_EQ(r.method, 1);
    EXPECT_EQ(r.flags, 0);
    // "abc" and its zero are four bytes; with two filler bytes they make six, and every three
    // bytes become four characters, so eight are sent.
    EXPECT_EQ(r.body, "YWJjAD09") << "the body's terminating zero is sent too";
    EXPECT_EQ(r.resultCalls, 1);
    EXPECT_TRUE(mgr().AllClosedOnce());
    EXPECT_EQ(mgr().UnusedCalls(), 0);

    // Statistic 4 is the length of the answer as it arrived: 12 characters, their zero and two
    // filler bytes make 20 on the wire.
    EXPECT_EQ(stats_.answerLength, 20);
    EXPECT_TRUE(stats_.requestSent);
}

TEST_F(QueryTransport, AnEmptyBodyIsStillSent) {
    mgr().PushPlainAnswer("2");
    EXPECT_EQ(Send(""), "2");
    ASSERT_EQ(mgr().Requests().size(), 1u);
    // The lone terminating zero and two filler bytes form one group of four characters.
    EXPECT_EQ(mgr().Requests()[0].body, "AD09");
}

TEST_F(QueryTransport, ARefusedRequestEmptiesTheBufferAndIsStillClosed) {
    struct Case {
        int startResult;
        int startError;
    };
    // A start counts as good only with a nonzero result and error 0: the case of result 1 with
    // error 7 is refused too.
    for (const Case c : {Case{0, 0}, Case{1, 7}, Case{0, 7}}) {
        StartFresh();
        ScriptedRequest refused;
        refused.startResult = c.startResult;
        refused.startError = c.startError;
        // An answer is scripted all the same, so a query that wrongly fetched it would show in the
        // buffer and in resultCalls.
        refused.answer = EncodedWithoutZero("2\n");
        mgr().Push(refused);

        EXPECT_EQ(Send("abc"), "") << "start result " << c.startResult << ", error " << c.startError;
        EXPECT_FALSE(stats_.requestSent);
        EXPECT_EQ(stats_.answerLength, kEarlierLength) << "a refused request leaves statistic 4";
        ASSERT_EQ(mgr().Requests().size(), 1u);
        EXPECT_EQ(mgr().Requests()[0].resultCalls, 0);
        EXPECT_TRUE(mgr().AllClosedOnce());
    }
}

TEST_F(QueryTransport, NoAnswerEmptiesTheBufferButCountsAsGoneOut) {
    struct Case {
        const char* what;
        int resultResult;
        bool handOverBuffer;
        std::string answer;
        int answerLength;  // as scripted; -1: the answer's size, or nothing written
        int32_t expectedStat4;
    };
    // The length is recorded even when the result failed, and it is 0, not the earlier 99, when
    // none was written. Three characters are recorded as 3 but decode to nothing, since decoding
    // needs a whole group of four.
    const Case cases[] = {
        // The buffer handed over with a failed result is released (LeakSanitizer sees it otherwise).
        {"failed result with a buffer", 0, true, "YWJj", -1, 4},
        {"failed result, nothing written", 0, false, "", -1, 0},
        {"failed result, a length written", 0, false, "", 12, 12},
        {"complete, length 0", 1, true, "YWJj", 0, 0},
        {"complete, negative length", 1, true, "YWJj", -3, -3},
        {"complete, one to three bytes", 1, true, "YWJ", -1, 3},
    };
    for (const Case& c : cases) {
        StartFresh();
        ScriptedRequest scripted;
        scripted.resultResult = c.resultResult;
        scripted.handOverBuffer = c.handOverBuffer;
        scripted.answer = c.answer;
        scripted.answerLength = c.answerLength;
        mgr().Push(scripted);

        EXPECT_EQ(Send("abc"), "") << c.what;
        // This is what sets a missing answer apart from a refused request, which clears the flag.
        EXPECT_TRUE(stats_.requestSent) << c.what;
        EXPECT_EQ(stats_.answerLength, c.expectedStat4) << c.what;
        EXPECT_TRUE(mgr().AllClosedOnce()) << c.what;
    }
}

TEST_F(QueryTransport, AnAnswerIsCutToTheBufferBeforeDecoding) {
    // "abcdef" is eight characters on the wire.
    const std::string wire = EncodedWithoutZero("abcdef");
    ASSERT_EQ(wire, "YWJjZGVm");
    struct Case {
        uint32_t capacity;
        const char* expected;
        int32_t expectedStat4;
    };
    // One byte is kept for the zero, so capacity 8 leaves 7 characters, of which only the first
    // four form a whole group and give "abc". Statistic 4 is the length after the cut, 7 here and
    // not 8.
    for (const Case c :
         {Case{9, "abcdef", 8}, Case{8, "abc", 7}, Case{5, "abc", 4}, Case{4, "", 3}, Case{1, "", 0}}) {
        StartFresh();
        ScriptedRequest scripted;
        scripted.answer = wire;
        mgr().Push(scripted);
        // The body is empty because it has to fit with its zero even into a capacity of 1.
        EXPECT_EQ(Send("", c.capacity), c.expected) << "capacity " << c.capacity;
        EXPECT_EQ(stats_.answerLength, c.expectedStat4) << "capacity " << c.capacity;
        EXPECT_TRUE(stats_.requestSent);
    }
}

TEST_F(QueryTransport, TheDecodedAnswerEndsAtItsFirstZeroByte) {
    ScriptedRequest scripted;
    // The length 5 is given because a string made from the literal alone would end at the zero
    // inside it.
    scripted.answer = EncodedWithoutZero(std::string("ab\0cd", 5));
    mgr().Push(scripted);
    EXPECT_EQ(Send("abc"), "ab");
}

TEST_F(QueryTransport, NothingHappensWithoutABodyOrRoomInIt) {
    SendQuery({server_, prefix_, stats_}, nullptr, 64);
    char one = 'X';
    SendQuery({server_, prefix_, stats_}, &one, 0);
    // With a capacity of 0 not even a terminating zero may be written.
    EXPECT_EQ(one, 'X');
    EXPECT_TRUE(mgr().Requests().empty());
    EXPECT_EQ(stats_.answerLength, kEarlierLength);
    EXPECT_TRUE(stats_.requestSent);
}

TEST_F(QueryTransport, AMissingRequestManagerFailsTheRequestWithoutACrash) {
    // The manager is fetched before StartRequest, GetRequestResult and CloseRequest; it goes
    // missing before the n-th of them.
    const struct {
        int presentFor;
        const char* answer;
        bool sent;
        int closeCalls;  // -1: none started, so none closed; 1: closed once
    } cases[] = {
        {0, "", false, -1},
        {1, "", false, 1},
        {2, "2", true, 0},
    };
    for (const auto& c : cases) {
        StartFresh();
        mgr().PushPlainAnswer("2");
        mgr().NullManagerAfter(c.presentFor);
        EXPECT_EQ(Send("abc"), c.answer) << "present for " << c.presentFor;
        EXPECT_EQ(stats_.requestSent, c.sent) << "present for " << c.presentFor;
        if (!c.sent) {
            EXPECT_EQ(stats_.answerLength, kEarlierLength) << "present for " << c.presentFor;
        }
        EXPECT_EQ(mgr().StrayCloseCalls(), 0) << "a request never started is not closed";
        if (c.closeCalls < 0) {
            EXPECT_TRUE(mgr().Requests().empty());
        } else {
            ASSERT_EQ(mgr().Requests().size(), 1u);
            EXPECT_EQ(mgr().Requests()[0].closeCalls, c.closeCalls) << "present for " << c.presentFor;
        }
    }
}

}  // namespace
