// The C interface's contexts and per-file reports against loopback servers that answer scripted
// lines: contexts in two threads keep apart, and every file that was not truly asked about is
// reported as such instead of "not found".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumoreco.h"
#include "testkit/Audio.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/LoopbackServers.h"
#include "testkit/TempFolder.h"
#include "testkit/WireText.h"

namespace {

using lumoreco::testkit::LoopbackServer;
using lumoreco::testkit::TempFolder;

std::string Decode(const std::string& wire) { return lumoreco::testkit::DecodeWireText(wire); }
std::string Encode(const std::string& plain) { return lumoreco::testkit::EncodeWireText(plain); }
std::vector<std::string> QueryLines(const std::string& body) { return lumoreco::testkit::QueryLinesOf(body); }

// The file name a line carries (the last meta value).
std::string FileName(const std::string& line) {
    // 8 is the length of "%09meta=", so start is the first byte of the value. If no field follows,
    // the second find gives npos and substr runs to the end of the line. A percent sign inside a
    // value travels as %25, so this search meets real field marks only. The line must hold a meta
    // field.
    const size_t start = line.find("%09meta=") + 8;
    const std::string meta = line.substr(start, line.find("%09", start) - start);
    return meta.substr(meta.rfind('|') + 1);
}

// A server that knows by signature every file whose name begins with "known", titled
// "<name> from <label>", and by fingerprint every file whose name begins with "heard"; it answers
// every other signature line "ask again" and every other fingerprint line "not found". It keeps every line it
// was sent.
class ScriptedServer {
public:
    explicit ScriptedServer(std::string label)
        : label_(std::move(label)), server_([this](httplib::Server& s) {
              // Answers with one line per query line, in the same order, since an answer line
              // names no query. For "known.mp3" asked by signature at server A the line is 1, 7,
              // "known.mp3 from A", "Band", "Disc", separated by tabs.
              s.Post("/reco", [this](const httplib::Request& request, httplib::Response& response) {
                  const std::vector<std::string> lines = QueryLines(Decode(request.body));
                  std::string answer;
                  for (const std::string& line : lines) {
                      const std::string name = FileName(line);
                      if (line[0] == '0' && name.rfind("known", 0) == 0) {
                          answer += "1\t7\t" + name + " from " + label_ + "\tBand\tDisc\n";
                      } else if (line[0] == '1' && name.rfind("heard", 0) == 0) {
                          answer += "1\t9\t" + name + " heard by " + label_ + "\tBand\tDisc\n";
                      } else {
                          // The first character of a query line is its kind, 0 for signature and 1
                          // for fingerprint. A file that gets "0" here is still open after the
                          // signature query and needs the engine; "2" ends the matter.
                          answer += line[0] == '0' ? "0\n" : "2\n";
                      }
                  }
                  // The handler runs outside the test's thread, so the log is shared. The lines
                  // are logged before the answer is set, so a client that holds its answer can
                  // count on finding its request in Requests().
                  std::lock_guard<std::mutex> lock(mutex_);
                  requests_.push_back(lines);
                  response.set_content(Encode(answer), "text/plain");
              });
          }) {}

    std::string Url() const { return server_.Url("/reco"); }

    // Returns a copy made under the lock, so a test can walk through it while the server is still
    // up.
    std::vector<std::vector<std::string>> Requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::string label_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> requests_;
    // Declared last, so it is built after the label, mutex and log that its handler uses, and
    // destroyed before them.
    LoopbackServer server_;
};

class ContextTest : public ::testing::Test {
protected:
    // The members are built before SetUp runs, so TMPDIR already points into dir_ when the context
    // is made. TearDown destroys the context while the folder and the variable are still in place.
    void SetUp() override { context_ = lumoreco_context_create(); }
    void TearDown() override { lumoreco_context_destroy(context_); }

    // The default bytes are no audio, so such a file can be recognised by its signature or by
    // stored words but not through the engine. A failed write is recorded as a test failure, and
    // the path is returned all the same.
    std::string MakeFile(const std::string& name, const std::string& bytes = "not audio at all") {
        const std::string path = dir_.File(name);
        EXPECT_TRUE(lumoreco::testkit::WriteFile(path, bytes)) << path;
        return path;
    }

    // The list borrows the strings of paths, which outlive the call. The results are resized and
    // zeroed first, so nothing from an earlier call can pass for an answer.
    int Identify(const std::vector<std::string>& paths, std::vector<lumoreco_result>& results) {
        std::vector<const char*> list;
        for (const std::string& p : paths) list.push_back(p.c_str());
        results.assign(paths.size(), lumoreco_result{});
        return lumoreco_context_identify(context_, list.data(), list.size(), results.data(),
                                         sizeof(lumoreco_result));
    }

    // Must stay above tmpdir_, whose initializer asks it for the path.
    TempFolder dir_;
    // The exchange files go into this test's folder.
    lumoreco::testkit::ScopedVariable tmpdir_{"TMPDIR", dir_.Path()};
    lumoreco_context* context_ = nullptr;
};

TEST_F(ContextTest, TwoContextsInTwoThreadsGetTheirOwnAnswers) {
    ScriptedServer a("A");
    ScriptedServer b("B");
    const std::string file = MakeFile("known.mp3");

    // Each thread makes, uses and destroys its own context. Only the servers and the output
    // variables come from outside, and each thread has its own pair of those.
    auto work = [&](ScriptedServer& server, const char* client, bool* ok, int* answerLength) {
        lumoreco_context* context = lumoreco_context_create();
        *ok = context != nullptr &&
              lumoreco_context_set_server(context, server.Url().c_str(), client, "1", "") == LUMORECO_OK;
        // Both servers know the same file and differ only in the label, so an answer that crossed
        // over to the other context shows up as the wrong title.
        const std::string expected = std::string("known.mp3 from ") + (&server == &a ? "A" : "B");
        // Stops at the first bad round, so ok keeps that failure instead of being overwritten by a
        // later success.
        for (int round = 0; round < 20 && *ok; ++round) {
            const char* paths[1] = {file.c_str()};
            lumoreco_result result;
            *ok = lumoreco_context_identify(context, paths, 1, &result, sizeof result) == LUMORECO_OK &&
                  result.found == 1 && expected == result.title && result.file_status == LUMORECO_FILE_FOUND;
        }
        lumoreco_statistics stats;
        // Has to be read before the context is destroyed, because the statistics belong to it.
        lumoreco_context_get_statistics(context, &stats, sizeof stats);
        *answerLength = stats.answer_length;
        lumoreco_context_destroy(context);
    };
    bool okA = false, okB = false;
    int lengthA = 0, lengthB = 0;
    std::thread ta(work, std::ref(a), "client-a", &okA, &lengthA);
    std::thread tb(work, std::ref(b), "client-b", &okB, &lengthB);
    // Both joins come before the flags and lengths are read, which makes the plain variables
    // written by the threads visible here.
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    EXPECT_GT(lengthA, 0);
    EXPECT_GT(lengthB, 0);

    for (ScriptedServer* server : {&a, &b}) {
        const auto requests = server->Requests();
        // The signature answer settles the file, so each round costs exactly one request and 20
        // rounds give 20.
        ASSERT_EQ(requests.size(), 20u);
        // A line opens with its kind and then the three prefix texts, separated by commas. The
        // third is empty here, hence "0client-a,1," with nothing after the last comma.
        const std::string prefix = server == &a ? "0client-a,1," : "0client-b,1,";
        for (const auto& lines : requests) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        }
    }

    // The default context is a context of its own, untouched by the others.
    lumoreco_statistics stats;
    ASSERT_EQ(lumoreco_get_statistics(&stats, sizeof stats), LUMORECO_OK);
    // Holds as long as no test in this process has sent a query through the default context.
    EXPECT_EQ(stats.request_sent, 0);
}

// A caller's prefix text is as inert as a file's values: it cannot end a line or open a field.
TEST_F(ContextTest, APrefixTextCannotSplitALine) {
    ScriptedServer server("S");
    const std::string file = MakeFile("known.mp3");
    // Two of the three texts hold sequences that the wire format uses itself: a line break with
    // the start of a new line, and the marks of the meta and sig fields.
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "%0D%0A0x%09meta=", "1", "%09sig="),
              LUMORECO_OK);
    std::vector<lumoreco_result> results;
    ASSERT_EQ(Identify({file}, results), LUMORECO_OK);
    EXPECT_EQ(results[0].found, 1);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 1u);
    // Each percent sign of the caller became %25, so "%09sig=" arrives as "%2509sig=". The one
    // bare %09 in the expected start is the library's own, in front of the real meta field.
    EXPECT_EQ(requests[0][0].rfind("0%250D%250A0x%2509meta=,1,%2509sig=%09meta=", 0), 0u) << requests[0][0];
}

// A path longer than a work record holds is failed, never cut to another file's name.
TEST_F(ContextTest, AnOverLongPathIsAFailedFileNotAnotherFilesSong) {
    ScriptedServer server("S");
    const std::string folder = dir_.File(std::string(200, 'd'));
    std::filesystem::create_directory(folder);
    // Cut at 259 bytes the long name would be "known...", a file the server knows.
    const std::string longPath = folder + "/known" + std::string(300 - folder.size(), 'k') + ".mp3";
    ASSERT_GT(longPath.size(), 259u);
    ASSERT_TRUE(lumoreco::testkit::WriteFile(longPath, "x"));
    // The cut name exists on disk too, so a library that shortened the path would find a real file
    // there, ask about it and get a song.
    ASSERT_TRUE(lumoreco::testkit::WriteFile(longPath.substr(0, 259), "x"));
    const std::string known = MakeFile("known.mp3");
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);

    std::vector<lumoreco_result> results;
    // One path that does not fit does not fail the batch: the call returns OK and the trouble
    // stands in that file's own status.
    ASSERT_EQ(Identify({longPath, known}, results), LUMORECO_OK);
    EXPECT_EQ(results[0].found, 0);
    EXPECT_EQ(results[0].file_status, LUMORECO_FILE_FAILED);
    EXPECT_EQ(results[1].found, 1);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].size(), 1u) << "only the path that fits was asked about";

    lumoreco_result one;
    // With a single file the refusal is the return value itself. The request count stays at 1, so
    // nothing was sent for it.
    EXPECT_EQ(lumoreco_context_identify_fingerprint(context_, longPath.c_str(), nullptr, 0, &one, sizeof one),
              LUMORECO_ERROR_PATH_TOO_LONG);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A list longer than the server takes goes out in parts it takes, in order.
TEST_F(ContextTest, ALongListIsAskedAboutInPartsTheServerTakes) {
    ScriptedServer server("S");
    std::vector<std::string> paths;
    // One file more than a part holds, the smallest list that has to be split.
    for (int k = 0; k < LUMORECO_MAX_BATCH + 1; ++k) paths.push_back(MakeFile("known" + std::to_string(k)));
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);
    std::vector<lumoreco_result> results;
    ASSERT_EQ(Identify(paths, results), LUMORECO_OK);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].size(), static_cast<size_t>(LUMORECO_MAX_BATCH));
    EXPECT_EQ(requests[1].size(), 1u);
    // The last title comes from the second request. It shows that answers of a later part are
    // stored behind those of the first part, not from the front again.
    EXPECT_EQ(std::string(results.back().title), "known" + std::to_string(LUMORECO_MAX_BATCH) + " from S");
    EXPECT_EQ(std::string(results.front().title), "known0 from S");
}

// Stored fingerprints go out as they are, in one fingerprint query per part the server takes,
// and no engine runs: each file's record says what the server made of its own words.
TEST_F(ContextTest, StoredFingerprintsAreAskedAboutInOneQueryPerPart) {
    ScriptedServer server("S");
    std::vector<std::string> paths = {MakeFile("heard.mp3"), MakeFile("unknown.mp3"),
                                      dir_.File(std::string(300, 'h'))};
    for (int k = 0; k < LUMORECO_MAX_BATCH; ++k) paths.push_back(MakeFile("heard" + std::to_string(k)));
    std::vector<uint32_t> words(paths.size() * LUMORECO_FINGERPRINT_WORDS);
    // Every word is its own index, so the block of file i starts with the value i *
    // LUMORECO_FINGERPRINT_WORDS and a mix-up between files is visible.
    for (size_t k = 0; k < words.size(); ++k) words[k] = static_cast<uint32_t>(k);
    std::vector<const char*> list;
    for (const std::string& p : paths) list.push_back(p.c_str());
    std::vector<lumoreco_result> results(paths.size());

    // The context is fresh and has no address yet. Neither this call nor the one with null words
    // sends anything, which the request count further down confirms.
    EXPECT_EQ(lumoreco_context_identify_fingerprints(context_, list.data(), words.data(), list.size(),
                                                     results.data(), sizeof(lumoreco_result)),
              LUMORECO_ERROR_NO_SERVER);
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);
    EXPECT_EQ(lumoreco_context_identify_fingerprints(context_, list.data(), nullptr, list.size(),
                                                     results.data(), sizeof(lumoreco_result)),
              LUMORECO_ERROR_ARGUMENT);
    ASSERT_EQ(lumoreco_context_identify_fingerprints(context_, list.data(), words.data(), list.size(),
                                                     results.data(), sizeof(lumoreco_result)),
              LUMORECO_OK);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u) << "one query per part, the over-long path left out";
    // Parts are filled with the paths that can be sent. Of the LUMORECO_MAX_BATCH + 3 paths one
    // drops out, which leaves a full part and two lines. Splitting by list position first would
    // leave this part one line short.
    EXPECT_EQ(requests[0].size(), static_cast<size_t>(LUMORECO_MAX_BATCH));
    EXPECT_EQ(requests[1].size(), 2u);
    for (const auto& lines : requests)
        for (const std::string& line : lines) EXPECT_EQ(line[0], '1') << "fingerprint lines only";

    EXPECT_EQ(results[0].file_status, LUMORECO_FILE_FOUND);
    EXPECT_EQ(results[0].outcome, LUMORECO_OUTCOME_FINGERPRINT);
    EXPECT_EQ(std::string(results[0].title), "heard.mp3 heard by S");
    // Word 1 is checked because word 0 of the first file is 0 and would look the same in a cleared
    // record.
    EXPECT_EQ(results[0].fingerprint[1], 1u) << "the caller's own words";
    EXPECT_EQ(results[1].found, 0);
    EXPECT_EQ(results[1].file_status, LUMORECO_FILE_NOT_FOUND);
    // The server's "2" is a real answer, so the file counts as settled and not found, unlike the
    // over-long path, which was never asked about and is failed.
    EXPECT_EQ(results[1].outcome, LUMORECO_OUTCOME_SETTLED);
    EXPECT_EQ(results[2].file_status, LUMORECO_FILE_FAILED);
    EXPECT_EQ(std::string(results.back().title),
              "heard" + std::to_string(LUMORECO_MAX_BATCH - 1) + " heard by S");
    EXPECT_EQ(results.back().fingerprint[0],
              static_cast<uint32_t>((paths.size() - 1) * LUMORECO_FINGERPRINT_WORDS))
        << "the last file's own words, not its neighbour's";

    lumoreco_statistics statistics;
    ASSERT_EQ(lumoreco_context_get_statistics(context_, &statistics, sizeof statistics), LUMORECO_OK);
    EXPECT_EQ(statistics.engine_milliseconds, 0) << "no engine run";
}

// Files the engine cannot decode, and files that are not there, are unreadable; none of them goes
// out as a fingerprint line of zeros.
TEST_F(ContextTest, AFileTheEngineCannotDecodeIsUnreadableAndNotAskedAbout) {
    ScriptedServer server("S");
    // The name starts with neither "known" nor "heard", so the signature query leaves the file
    // open and the engine has to try it.
    const std::string garbage = MakeFile("garbage.mp3", std::string(5000, '\x5a'));
    const std::string missing = dir_.File("missing.mp3");
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);

    std::vector<lumoreco_result> results;
    ASSERT_EQ(Identify({garbage, missing}, results), LUMORECO_OK);
    for (const lumoreco_result& r : results) {
        EXPECT_EQ(r.found, 0);
        EXPECT_EQ(r.file_status, LUMORECO_FILE_UNREADABLE);
    }
    const auto requests = server.Requests();
    // A second request would mean that a fingerprint line had been sent for a file without a
    // fingerprint.
    ASSERT_EQ(requests.size(), 1u) << "the signature query only: no fingerprint of nothing went out";

    lumoreco_result one;
    // No stored words are passed. The call succeeds, the file's status carries the result, and the
    // unchanged request count shows that the server was not asked.
    ASSERT_EQ(lumoreco_context_identify_fingerprint(context_, garbage.c_str(), nullptr, 1, &one, sizeof one),
              LUMORECO_OK);
    EXPECT_EQ(one.file_status, LUMORECO_FILE_UNREADABLE);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A private folder that is not this user's stops the engine with a status that says so; what the
// signature query settled stays.
TEST_F(ContextTest, AForeignExchangeFolderIsRefusedAndKeepsTheSignatureAnswers) {
    ScriptedServer server("S");
    const std::string known = MakeFile("known.mp3");
    const std::string open = MakeFile("open.mp3");
    const std::string elsewhere = dir_.File("elsewhere");
    std::filesystem::create_directory(elsewhere);
    // TMPDIR is dir_ during the test, so this is the very path where the library expects its
    // private folder. A symbolic link to another folder takes the place before the library can
    // create it.
    const std::string folder = dir_.File("lumoreco-" + std::to_string(static_cast<unsigned long>(geteuid())));
    std::filesystem::create_directory_symlink(elsewhere, folder);
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);

    std::vector<lumoreco_result> results;
    // "open.mp3" is what brings the engine in: the server asks again about it, while "known.mp3"
    // is settled by the first query. The call returns an error, yet the results are filled in and
    // must be read.
    EXPECT_EQ(Identify({known, open}, results), LUMORECO_ERROR_TEMP_FOLDER);
    EXPECT_NE(std::string(lumoreco_status_text(LUMORECO_ERROR_TEMP_FOLDER)).find("TMPDIR/lumoreco-<uid>"),
              std::string::npos);
    EXPECT_EQ(results[0].found, 1);
    EXPECT_EQ(results[0].file_status, LUMORECO_FILE_FOUND);
    EXPECT_EQ(std::string(results[0].title), "known.mp3 from S");
    EXPECT_EQ(results[1].found, 0);
    // Failed, not "not found", because the server never got a fingerprint to judge.
    EXPECT_EQ(results[1].file_status, LUMORECO_FILE_FAILED);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing was written through the link";
}

// A caller of version 0.1 passes the old size and gets the old fields only.
TEST_F(ContextTest, TheResultSizeOfVersion01StillWorks) {
    ScriptedServer server("S");
    const std::string known = MakeFile("known.mp3");
    ASSERT_EQ(lumoreco_context_set_server(context_, server.Url().c_str(), "c", "1", ""), LUMORECO_OK);
    // Room for two records of the old size and 16 guard bytes, all set to 0xEE so that a stray
    // write shows.
    std::vector<unsigned char> records(2 * LUMORECO_RESULT_SIZE_0_1 + 16, 0xEE);
    const char* paths[2] = {known.c_str(), known.c_str()};
    ASSERT_EQ(
        lumoreco_context_identify(context_, paths, 2, reinterpret_cast<lumoreco_result*>(records.data()),
                                  LUMORECO_RESULT_SIZE_0_1),
        LUMORECO_OK);
    for (size_t k = 0; k < 2; ++k) {
        lumoreco_result r;
        // Copying out of the byte buffer avoids reading a record at an unaligned address. Only the
        // old fields of r get a value, so no newer field may be checked here.
        std::memcpy(&r, records.data() + k * LUMORECO_RESULT_SIZE_0_1, LUMORECO_RESULT_SIZE_0_1);
        EXPECT_EQ(r.found, 1);
        EXPECT_EQ(std::string(r.title), "known.mp3 from S");
    }
    // Records written at the current size, or placed at that distance, would run into these bytes.
    for (size_t k = 2 * LUMORECO_RESULT_SIZE_0_1; k < records.size(); ++k) EXPECT_EQ(records[k], 0xEE) << k;
    // A null context is refused as a wrong argument even though everything else in the call is
    // valid.
    EXPECT_EQ(lumoreco_context_identify(nullptr, paths, 1, reinterpret_cast<lumoreco_result*>(records.data()),
                                        LUMORECO_RESULT_SIZE_0_1),
              LUMORECO_ERROR_ARGUMENT);
}

}  // namespace
