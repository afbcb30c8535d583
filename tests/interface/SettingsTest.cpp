// SetInfo and GetFPTimeAndInfo, seen through what the next recognition call sends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DriverFixture.h"
#include "ScriptedRequestMgr.h"
#include "interface/ClassContext.h"

using ::testing::SizeIs;
using ::testing::StartsWith;

namespace lumoreco::testkit {
namespace {

// Drives the settings through a real recognition call: each test stores them with SetInfo, and the
// helper then reads back the one request that call sent.
class SettingsTest : public DriverTest {
protected:
    // The address and the start of the line that the next call sends, up to the meta part.
    void ExpectNextQuery(const std::string& address, const std::string& prefix) {
        // Reset comes first so that Requests() holds this call's request alone. The pushed answer
        // "2" means not found, which still settles the record, so the call returns true.
        auto& server = ScriptedRequestMgr::Instance();
        server.Reset();
        server.PushPlainAnswer("2\n");
        RECO_SONG_INFO info;
        ASSERT_TRUE(VQ_CRecoSong::RecoSongByFp(dir_ + "none.mp3", info, nullptr, false));
        // This must stop the helper when it fails, because the next two checks index element 0.
        ASSERT_THAT(server.Requests(), SizeIs(1));
        EXPECT_EQ(server.Requests()[0].url, address);
        // The tab before meta is matched in its escaped form, so for a, b and c the body has to
        // start with "1a,b,c%09meta=".
        EXPECT_THAT(server.Requests()[0].decodedBody, StartsWith("1" + prefix + "%09meta="));
    }
};

TEST_F(SettingsTest, TheNextCallUsesTheSettingsAsGiven) {
    struct Step {
        const char* address;
        const char* part1;
        const char* part2;
        const char* part3;
        std::string expectedAddress;
        std::string expectedPrefix;
    };
    // The order of the steps matters: the settings persist from one to the next, and the null
    // address step expects what the first one stored.
    const Step steps[] = {
        {"http://one/", "a", "b", "c", "http://one/", "a,b,c"},
        // A null address changes nothing, not even the other three.
        {nullptr, "x", "y", "z", "http://one/", "a,b,c"},
        {"http://two/", nullptr, nullptr, nullptr, "http://two/", ",,"},
        {"http://two/", "x", nullptr, "z", "http://two/", "x,,z"},
        // The texts are joined as they are: nothing is escaped or taken for a format.
        {"http://three/", "50%s", "a|b,c", "%d\t", "http://three/", "50%s,a|b,c,%d\t"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.expectedPrefix);
        VQ_CRecoSong::SetInfo(s.address, s.part1, s.part2, s.part3);
        ExpectNextQuery(s.expectedAddress, s.expectedPrefix);
    }
}

TEST_F(SettingsTest, PrefixIsRebuiltByTheNextCallOnly) {
    VQ_CRecoSong::SetInfo("http://one/", "a", "b", "c");
    ExpectNextQuery("http://one/", "a,b,c");
    VQ_CRecoSong::SetInfo("http://one/", "d", "e", "f");
    // SetInfo keeps the three parts apart from the joined prefix, so the context still shows the
    // old text until a call joins them again.
    EXPECT_EQ(lumoreco::ClassContext().queryPrefix, "a,b,c");
    ExpectNextQuery("http://one/", "d,e,f");
}

TEST_F(SettingsTest, EmptyAddressIsStoredAndStopsEveryDriver) {
    // Unlike a null address, an empty one replaces the stored address.
    VQ_CRecoSong::SetInfo("", "a", "b", "c");
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    RECO_SONG_INFO info;
    const std::vector<std::string> paths = {dir_ + "x.mp3"};
    EXPECT_FALSE(VQ_CRecoSong::RecoSongs(paths, infos));
    EXPECT_FALSE(VQ_CRecoSong::RecoSongs2(paths, infos, &results));
    EXPECT_FALSE(VQ_CRecoSong::RecoSongByFp(paths[0], info, nullptr, false));
    EXPECT_TRUE(ScriptedRequestMgr::Instance().Requests().empty());
    // A later address brings them back.
    VQ_CRecoSong::SetInfo("http://again/", "a", "b", "c");
    ExpectNextQuery("http://again/", "a,b,c");
}

TEST_F(SettingsTest, StatisticsGoToTheGivenPointersOnly) {
    // The numbers are put straight into the shared context, so no recognition has to run first.
    auto& m = lumoreco::ClassContext();
    m.statistics.fpTime = 11;
    m.stat2 = 0;
    m.stat3 = 0;
    m.statistics.answerLength = 44;
    m.statistics.requestSent = true;

    // With every pointer null the call has nowhere to write and must simply return.
    VQ_CRecoSong::GetFPTimeAndInfo(nullptr, nullptr, nullptr, nullptr, nullptr);

    // Starting at -1 makes an expected 0 prove that the value was written.
    int fpTime = -1, stat3 = -1;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, &stat3, nullptr, &sent);
    EXPECT_EQ(fpTime, 11);
    EXPECT_EQ(stat3, 0);
    EXPECT_TRUE(sent);

    int stat2 = -1, answerLength = -1;
    VQ_CRecoSong::GetFPTimeAndInfo(nullptr, &stat2, nullptr, &answerLength, nullptr);
    EXPECT_EQ(stat2, 0);
    EXPECT_EQ(answerLength, 44);
    // Reading changes nothing.
    EXPECT_EQ(m.statistics.fpTime, 11);
    EXPECT_EQ(m.statistics.answerLength, 44);
    EXPECT_TRUE(m.statistics.requestSent);
}

}  // namespace
}  // namespace lumoreco::testkit
