// The shipped library with the real companions (tags from TagLib, HTTP through curl, the log) and
// the real engine, against a loopback server that answers scripted lines: a batch of generated
// files settles the way the answers say, and what reached the server was built from the files'
// real tags, sizes and fingerprints.
#include <LumoRecoSong.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Environment.h"
#include "testkit/LoopbackServers.h"
#include "testkit/TempFolder.h"
#include "testkit/WireText.h"

namespace {

using lumoreco::testkit::LoopbackServer;
using lumoreco::testkit::TempFolder;

std::string Decode(const std::string& wire) { return lumoreco::testkit::DecodeWireText(wire); }
std::string Encode(const std::string& plain) { return lumoreco::testkit::EncodeWireText(plain); }
std::vector<std::string> QueryLines(const std::string& body) { return lumoreco::testkit::QueryLinesOf(body); }

// The value of a line's meta part at index (0 title ... 7 file name).
std::string MetaValue(const std::string& line, int index) {
    const size_t start = line.find("meta=") + 5;
    const size_t stop = line.find("%09", start);
    std::string meta = line.substr(start, stop - start);
    for (int i = 0; i < index; ++i) meta = meta.substr(meta.find('|') + 1);
    return meta.substr(0, meta.find('|'));
}

void MakeSong(const std::string& path, double frequency, const char* title) {
    const lumoreco::testkit::ChildResult made =
        lumoreco::testkit::MakeTone(path, frequency, 40, {{"title", title}, {"artist", "Tester"}},
                                    {"-c:a", "libmp3lame", "-b:a", "128k"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

TEST(LibraryOverCompanions, BatchSettlesAsTheServerAnswers) {
    TempFolder dir;
    // The exchange files the library leaves behind go under TMPDIR: into this test's own folder,
    // which goes with the test.
    const lumoreco::testkit::ScopedVariable tmpdir("TMPDIR", dir.Path());
    const std::string known = dir.File("known.mp3");
    const std::string unknown = dir.File("unknown.mp3");
    const std::string heard = dir.File("heard.mp3");
    MakeSong(known, 440, "Known Song");
    MakeSong(unknown, 550, "Nobody Knows");
    MakeSong(heard, 660, "Heard Song");

    std::mutex mutex;
    std::vector<std::vector<std::string>> queries;
    LoopbackServer server([&](httplib::Server& s) {
        s.Post("/reco", [&](const httplib::Request& request, httplib::Response& response) {
            const std::vector<std::string> lines = QueryLines(Decode(request.body));
            std::string answer;
            for (const std::string& line : lines) {
                const std::string name = MetaValue(line, 7);
                if (line[0] == '0' && name == "known.mp3")
                    answer += "1\t11\tKnown\tBand\tDisc\n";
                else if (line[0] == '0' && name == "unknown.mp3")
                    answer += "2\n";
                else if (line[0] == '0')
                    answer += "0\n";
                else
                    answer += "1\t33\tHeard\tOther Band\tOther Disc\n";
            }
            std::lock_guard<std::mutex> lock(mutex);
            queries.push_back(lines);
            response.set_content(Encode(answer), "text/plain");
        });
    });

    VQ_CRecoSong::SetInfo(server.Url("/reco").c_str(), "p", "q", "r");
    const std::vector<std::string> paths = {known, unknown, heard};
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    ASSERT_TRUE(VQ_CRecoSong::RecoSongs2(paths, infos, &results));

    ASSERT_EQ(infos.size(), 3u);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(infos[0].bFound);
    EXPECT_EQ(infos[0].strTitle, "Known");
    EXPECT_EQ(results[0].nOutcome, 1);
    EXPECT_EQ(results[0].lAnswerId, 11);
    EXPECT_FALSE(infos[1].bFound);
    EXPECT_EQ(infos[2].strTitle, "Heard");
    EXPECT_EQ(infos[2].strArtist, "Other Band");
    EXPECT_EQ(results[2].nOutcome, 2);
    EXPECT_EQ(results[2].lAnswerId, 33);
    int nonZeroWords = 0;
    for (uint32_t word : results[2].fingerprint) nonZeroWords += word != 0;
    EXPECT_GT(nonZeroWords, 200) << "the engine's fingerprint came back";

    // Two queries: the signature query for all three, the fingerprint query for the open one.
    ASSERT_EQ(queries.size(), 2u);
    ASSERT_EQ(queries[0].size(), 3u);
    ASSERT_EQ(queries[1].size(), 1u);
    const std::string& first = queries[0][0];
    EXPECT_EQ(first.rfind("0p,q,r%09meta=Known Song|Tester||", 0), 0u) << first;
    struct stat st {};
    ASSERT_EQ(::stat(known.c_str(), &st), 0);
    EXPECT_EQ(MetaValue(first, 5), std::to_string(st.st_size));
    EXPECT_NE(first.find("%09sig="), std::string::npos);
    const int kbps = std::atoi(MetaValue(first, 4).c_str());
    EXPECT_GE(kbps, 120) << "the bit rate comes from the tag library";
    EXPECT_LE(kbps, 136);
    const std::string& second = queries[1][0];
    EXPECT_EQ(second.rfind("1p,q,r%09meta=Heard Song|Tester||", 0), 0u) << second;
    EXPECT_NE(second.find("%09fp="), std::string::npos);

    int fpTime = -1;
    int answerLength = 0;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, nullptr, &answerLength, &sent);
    EXPECT_GE(fpTime, 0);
    EXPECT_GT(answerLength, 0);
    EXPECT_TRUE(sent);
}

}  // namespace
