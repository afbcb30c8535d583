// lumoreco-server on a PostgreSQL catalogue, as an operator runs it: "add" fills the database,
// "serve" answers from it. The password comes from a password file named by PGPASSFILE, never
// from the command line.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include "PostgresTestCluster.h"
#include "ServerTestSupport.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"
#include "testkit/ServerProcess.h"
#include "wire/WireCodec.h"

namespace lumoreco::server {
namespace {

using testkit::ChildOptions;
using testkit::ChildResult;
using testkit::PostgresTestCluster;
using testkit::ReadFile;
using testkit::RunChild;
using testkit::TempFolder;

// Runs one song through ffmpeg, "add", the database and "serve", then asks the running server for
// it. The two numbers sent in the query are read back from the signatures table, not computed
// here, so the test follows what "add" stored. Both programs get the same environment, and each
// step needs the one before it to have succeeded, hence the ASSERTs.
const std::string kBin = LUMORECO_BIN_DIR;

TEST(PostgresServerEndToEnd, AddThenServeAnswersASignatureQuery) {
    std::string why;
    PostgresTestCluster* cluster = PostgresTestCluster::Shared(&why);
    ASSERT_NE(cluster, nullptr) << why;
    ASSERT_TRUE(testkit::ProgramInPath("ffmpeg")) << testkit::MissingProgram("ffmpeg", "ffmpeg");

    TempFolder dir;
    // 45 s: the signature's block lies 35 s into the file.
    const std::string wav = dir.File("song.wav");
    const std::string mp3 = dir.File("song.mp3");
    ChildResult made = testkit::MakeMusic(wav, 77, 45);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    made = testkit::Encode(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "192k"},
                           {{"title", "Song Kept Elsewhere"}, {"artist", "Band"}});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::string db = cluster->NewDatabase();
    const std::string passFile = dir.File("pgpass");
    // The fields are host, port, database, user and password. libpq uses the first line whose
    // first four match the connection, so they must agree with the URI.
    ASSERT_TRUE(testkit::WriteFile(passFile, "127.0.0.1:" + std::to_string(cluster->Port()) + ":" + db +
                                                 ":catalogue:" + cluster->Password() + "\n"));
    ASSERT_EQ(::chmod(passFile.c_str(), 0600), 0);  // libpq ignores a password file others can read
    ChildOptions options;
    // libpq takes PGPASSWORD ahead of a password file, so a value inherited from the environment
    // would bypass the file.
    options.env = {"PGPASSFILE=" + passFile, "PGPASSWORD"};
    const std::string uri = cluster->Uri(db, false);

    options.stdoutFile = options.stderrFile = dir.File("add.log");
    const ChildResult add = RunChild({kBin + "/lumoreco-server", "add", "--db", uri, mp3}, options);
    ASSERT_EQ(add.exitCode, 0) << ReadFile(dir.File("add.log"));
    const std::vector<std::string> sig =
        cluster->AdminRow(db, "SELECT sig1, sig2, song_id FROM signatures WHERE origin = 0");
    // Guards the indexing of sig[0] to sig[2] below.
    ASSERT_EQ(sig.size(), 3u) << "the file's own signature is in the catalogue";

    testkit::ServerOptions serving;
    serving.env = options.env;
    testkit::ServerProcess server(uri, dir.Path(), serving);
    ASSERT_GT(server.Port(), 0) << server.Log();

    httplib::Client client("127.0.0.1", server.Port());
    // stoll, since an unsigned 32-bit value can exceed int. The cast also maps a negative number
    // to the same 32 bits: -1 becomes 0xFFFFFFFF.
    const auto sig1 = static_cast<uint32_t>(std::stoll(sig[0]));
    const auto sig2 = static_cast<uint32_t>(std::stoll(sig[1]));
    const auto res = client.Post("/", EncodeAnswerText(testkit::SignatureLine(sig1, sig2)), "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    std::string answer;
    ASSERT_TRUE(DecodeRequestBody(res->body, answer));
    const auto lines = testkit::SplitLines(answer);
    ASSERT_EQ(lines.size(), 1u) << answer;
    // rfind from position 0 tests for a prefix. The last tab makes sure the artist is "Band" and
    // not merely starts with it.
    EXPECT_EQ(lines[0].rfind("1\t" + sig[2] + "\tSong Kept Elsewhere\tBand\t", 0), 0u) << lines[0];

    // Stopped first, so that the log searched includes the lines written while stopping.
    server.Stop();
    EXPECT_EQ(server.Log().find(cluster->Password()), std::string::npos);
}

}  // namespace
}  // namespace lumoreco::server
