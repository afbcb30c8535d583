// Two processes that use the library at the same time, in the same temporary folder: each call
// numbers its exchange file from its own counter, so both start at fp0. Every fingerprint that
// goes out must be the one the engine made for that process's own file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DriverFixture.h"
#include "ScriptedEngine.h"
#include "ScriptedRequestMgr.h"
#include "engine/ExchangeFile.h"
#include "interface/ClassContext.h"

namespace lumoreco::testkit {
namespace {

// The fingerprint list of a kind-1 line, as the engine's words for path give it.
std::string ExpectedList(const std::string& path) {
    std::string list;
    const std::vector<uint32_t> words = lumoreco::testkit::ScriptedFingerprint(path);
    for (size_t i = 0; i < words.size(); ++i) {
        char word[16];
        std::snprintf(word, sizeof word, i + 1 < words.size() ? "%x%%2C" : "%x", words[i]);
        list += word;
    }
    return list;
}

// The fingerprint lists of every kind-1 line of a body.
std::vector<std::string> SentLists(const std::string& body) {
    std::vector<std::string> lists;
    for (size_t at = body.find("%09fp="); at != std::string::npos; at = body.find("%09fp=", at + 1)) {
        const size_t start = at + 6;
        lists.push_back(body.substr(start, body.find("%0D%0A", start) - start));
    }
    return lists;
}

class ConcurrentRunsTest : public DriverTest {};

// One process's share of the work: batches and single-file calls in turn, each checked against
// the engine's words for its own file. Its exit code is the number of wrong fingerprints.
int Hammer(const std::string& path, int calls) {
    const std::string expected = ExpectedList(path);
    int wrong = 0;
    for (int k = 0; k < calls; ++k) {
        ScriptedRequestMgr::Instance().Reset();  // no answers: every file stays open
        if (k % 2 == 0) {
            std::vector<RECO_SONG_INFO> infos;
            VQ_CRecoSong::RecoSongs2({path}, infos, nullptr);
        } else {
            RECO_SONG_INFO info;
            unsigned int fp[256] = {};
            VQ_CRecoSong::RecoSongByFp(path, info, fp, true);
        }
        const auto& requests = ScriptedRequestMgr::Instance().Requests();
        const std::vector<std::string> lists =
            requests.empty() ? std::vector<std::string>() : SentLists(requests.back().decodedBody);
        if (lists.size() != 1 || lists[0] != expected) ++wrong;
    }
    return wrong > 255 ? 255 : wrong;
}

TEST_F(ConcurrentRunsTest, TwoProcessesAtOnceNeverShareAnExchangeFile) {
    const std::string paths[] = {AddSignedFile("first.mp3", 1, 2, "One", "A", "L"),
                                 AddSignedFile("second.mp3", 3, 4, "Two", "B", "L")};
    ASSERT_NE(ExpectedList(paths[0]), ExpectedList(paths[1]));
    constexpr int kCalls = 150;
    std::vector<pid_t> children;
    for (const std::string& path : paths) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(Hammer(path, kCalls));
        children.push_back(pid);
    }
    for (size_t k = 0; k < children.size(); ++k) {
        int status = 0;
        ASSERT_EQ(waitpid(children[k], &status, 0), children[k]);
        ASSERT_TRUE(WIFEXITED(status)) << paths[k];
        EXPECT_EQ(WEXITSTATUS(status), 0) << "wrong fingerprints for " << paths[k];
    }
}

// A process alone keeps the plain numbering and writes over what earlier runs left; a number that
// another live run holds is passed over, and the counter goes on behind the number taken.
TEST_F(ConcurrentRunsTest, ANumberHeldByAnotherRunIsPassedOver) {
    char path[lumoreco::kExchangePathSize];
    int32_t counter = 0;
    {
        const auto lock = lumoreco::ReserveExchangeFile(path, counter);
        EXPECT_TRUE(lock.Held());
        EXPECT_EQ(std::string(path), ExchangeFolder() + "fp0");
        EXPECT_EQ(counter, 1);
    }
    counter = 0;
    auto again = lumoreco::ReserveExchangeFile(path, counter);
    EXPECT_EQ(std::string(path), ExchangeFolder() + "fp0") << "a lock that was given up is free again";

    // Another run (a child process) holds fp1 and fp2 while this one asks for fp1.
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int32_t c = 1;
        char p[lumoreco::kExchangePathSize];
        auto one = lumoreco::ReserveExchangeFile(p, c);
        auto two = lumoreco::ReserveExchangeFile(p, c);
        const char ok = one.Held() && two.Held() && c == 3 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char done;
        (void)!read(release[0], &done, 1);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    counter = 1;
    auto mine = lumoreco::ReserveExchangeFile(path, counter);
    EXPECT_TRUE(mine.Held());
    EXPECT_EQ(std::string(path), ExchangeFolder() + "fp3");
    EXPECT_EQ(counter, 4);
    (void)!write(release[1], "x", 1);
    int status = 0;
    waitpid(pid, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
    EXPECT_TRUE(std::filesystem::is_regular_file(ExchangeFolder() + "fp1.lock")) << "lock files stay";
}

}  // namespace
}  // namespace lumoreco::testkit
