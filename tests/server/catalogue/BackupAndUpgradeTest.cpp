// A catalogue's life beyond one release: an online backup taken while a server answers from it
// (the server does not notice), restored and served; a catalogue of the previous release's
// schema, made here from that release's own layout, upgraded by the server that opens it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <filesystem>

#include "NeedCluster.h"
#include "PostgresTestCluster.h"
#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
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
using testkit::RunChild;
using testkit::TempFolder;

const std::string kServer = std::string(LUMORECO_BIN_DIR) + "/lumoreco-server";

// The first answer line of a query of one line to the server.
std::string Ask(const testkit::ServerProcess& server, const std::string& line) {
    // Each call makes its own client, so no connection is carried over from one question to the
    // next.
    httplib::Client client("127.0.0.1", server.Port());
    // The wire coding works the same both ways: the function that encodes answers encodes the
    // request here, and the one that decodes requests decodes the answer.
    const auto res = client.Post("/", EncodeAnswerText(line), "text/plain");
    // Failures come back as words rather than exceptions. None of them begins with "1\t", so a
    // check for a found song fails and prints the reason.
    if (!res || res->status != 200) return "no answer";
    std::string answer;
    if (!DecodeRequestBody(res->body, answer)) return "undecodable";
    const auto lines = testkit::SplitLines(answer);
    return lines.empty() ? "" : lines[0];
}

// The body is returned whatever the status. A healthy server says "ok" and the number of songs, so
// "ok 2\n" also proves that both songs are there.
std::string Health(const testkit::ServerProcess& server) {
    httplib::Client client("127.0.0.1", server.Port());
    const auto res = client.Get("/health");
    return res ? res->body : "no answer";
}

// location is an SQLite file or a PostgreSQL URI. The store closes on return, before a server
// opens the catalogue. first receives the id of the song with signature 0x100, 0x200, which the
// tests later look for in the restored copy.
void FillCatalogue(const std::string& location, uint32_t* first) {
    auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
    store->PutSong(testkit::MakeSong("/m/a.mp3", "Kept", 0x100, 0x200, testkit::WalkFingerprint(1, 900)),
                   first);
    store->PutSong(testkit::MakeSong("/m/b.mp3", "Also", 0x300, 0x400, testkit::WalkFingerprint(2, 900)),
                   nullptr);
}

// "backup" copies an SQLite catalogue that a server is answering from, in one consistent
// snapshot (VACUUM INTO); the server answers all along, and the copy serves the same songs.
TEST(Backup, AnSqliteCatalogueIsCopiedWhileServedAndTheCopyServes) {
    TempFolder dir;
    const std::string db = dir.File("c.db");
    uint32_t id = 0;
    FillCatalogue(db, &id);
    testkit::ServerProcess server(db, dir.Path());
    ASSERT_GT(server.Port(), 0) << server.Log();
    // A first answer before the backup makes sure that the server is really using the catalogue
    // when it is copied.
    EXPECT_EQ(Ask(server, testkit::SignatureLine(0x100, 0x200)).substr(0, 2), "1\t");

    const std::string copy = dir.File("backup.db");
    const ChildResult backup = RunChild({kServer, "backup", "--db", db, "--to", copy});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    // RunChild has waited for the backup to end, so these two questions show that the server still
    // answers afterwards and still finds a song it was not asked for before.
    EXPECT_EQ(Health(server), "ok 2\n");
    EXPECT_EQ(Ask(server, testkit::SignatureLine(0x300, 0x400)).substr(0, 2), "1\t");
    // A backup never overwrites a file.
    EXPECT_EQ(RunChild({kServer, "backup", "--db", db, "--to", copy}).exitCode, 1);

    // Both servers run at the same time from one folder, so the second gets a name of its own. It
    // starts after the refused second backup, which therefore must have left the copy intact.
    testkit::ServerOptions other;
    other.name = "restored";
    testkit::ServerProcess restored(copy, dir.Path(), other);
    ASSERT_GT(restored.Port(), 0) << restored.Log();
    EXPECT_EQ(Health(restored), "ok 2\n");
    // The prefix is as long as "1\t" and the id together, three characters for a one-digit id.
    // Comparing it shows that the song kept its id in the copy, not just that some song was found.
    EXPECT_EQ(Ask(restored, testkit::SignatureLine(0x100, 0x200)).substr(0, 2 + std::to_string(id).size()),
              "1\t" + std::to_string(id));
    server.Signal(SIGTERM);
    // The log is searched after the server has ended, so it includes anything written while
    // stopping.
    EXPECT_EQ(server.Finish(), 0);
    EXPECT_EQ(server.Log().find("error"), std::string::npos) << server.Log();
}

// A PostgreSQL catalogue is backed up with pg_dump while a server answers from it, restored
// into a new database with pg_restore, and served from there.
TEST(Backup, APostgresCatalogueIsDumpedWhileServedAndTheRestoreServes) {
    testkit::PostgresTestCluster* cluster = nullptr;
    LUMORECO_NEED_CLUSTER(cluster);
    // pg_dump refuses a server of a newer major version than its own, so the tools are taken from
    // the folder of the newest server binaries and not from the search path.
    const std::string bin = testkit::PostgresTestCluster::FindServerBinaries();
    TempFolder dir;
    const std::string db = cluster->NewDatabase();
    uint32_t id = 0;
    FillCatalogue(cluster->Uri(db), &id);
    testkit::ServerOptions options;
    // The catalogue is a URI here and not a file, so it reaches the server as a plain --db
    // argument.
    options.extraArgs = {"--db", cluster->Uri(db)};
    testkit::ServerProcess server(dir.Path(), options);
    ASSERT_GT(server.Port(), 0) << server.Log();

    ChildOptions pg;
    // The URIs given to both tools leave the password out, and libpq reads it from PGPASSWORD.
    // Without this entry the cluster's password authentication would turn them away.
    pg.env = {"PGPASSWORD=" + cluster->Password()};
    // The custom format is an archive that pg_restore can read; it does not accept a plain SQL
    // dump.
    const std::string dump = dir.File("songs.dump");
    const ChildResult dumped =
        RunChild({bin + "/pg_dump", "--format=custom", "--file=" + dump, cluster->Uri(db, false)}, pg);
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    EXPECT_EQ(Health(server), "ok 2\n");
    // The restore creates the tables itself, so it needs an empty database: in a filled one they
    // would clash with those already there.
    const std::string target = cluster->NewDatabase();
    // Without owner and privilege commands, the restored tables belong to the role that connects,
    // which is also the role the second server uses.
    const ChildResult restoredDump = RunChild({bin + "/pg_restore", "--no-owner", "--no-privileges",
                                               "--dbname=" + cluster->Uri(target, false), dump},
                                              pg);
    // pg_restore carries on after a failed statement but then exits with 1, so 0 means that the
    // whole dump went in.
    ASSERT_EQ(restoredDump.exitCode, 0) << restoredDump.err;

    testkit::ServerOptions other;
    other.name = "restored";
    other.extraArgs = {"--db", cluster->Uri(target)};
    testkit::ServerProcess restored(dir.Path(), other);
    ASSERT_GT(restored.Port(), 0) << restored.Log();
    EXPECT_EQ(Health(restored), "ok 2\n");
    EXPECT_EQ(Ask(restored, testkit::SignatureLine(0x100, 0x200)).substr(0, 2 + std::to_string(id).size()),
              "1\t" + std::to_string(id));
    // Same seed and length as the second song, so these are its stored words. The query takes 256
    // of them from word 30 on, and no song has signature 0x9, 0x9, so only the restored
    // fingerprint can give the match, at an offset inside the song.
    const std::vector<uint32_t> words = testkit::WalkFingerprint(2, 900);
    EXPECT_EQ(Ask(restored, testkit::FingerprintLine(0x9, 0x9, {words.begin() + 30, words.begin() + 286}))
                  .substr(0, 2),
              "1\t");
}

// The previous release's catalogue: schema 3 as that release created it, with a song, its
// signature, its fingerprint and a client's claim. The server of this release opens it, upgrades
// it in place and answers from it; list and stats read it.
TEST(Upgrade, ACatalogueOfThePreviousReleaseIsServed) {
    TempFolder dir;
    const std::string db = dir.File("old.db");
    const std::vector<uint32_t> words = testkit::WalkFingerprint(3, 900);
    // The stored form is four bytes a word, lowest byte first: 0x12345678 becomes 78 56 34 12. The
    // 900 words make 3600 bytes.
    std::string blob;
    for (const uint32_t w : words) {
        for (int shift = 0; shift < 32; shift += 8) blob += static_cast<char>((w >> shift) & 0xFF);
    }
    {
        // The file is written through sqlite3 directly, because OpenCatalogue would bring in the
        // present schema. The connection is closed at the end of this block, before the server
        // opens the file.
        sqlite3* c = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
        // The rows carry values that the checks below look for: song 5, the counter at 7, one
        // claim, and signature 4660, 22136, which is 0x1234, 0x5678 in hexadecimal. Changing one
        // here means changing its check. user_version tells the opening server which schema it
        // finds.
        const char* layout =
            "PRAGMA journal_mode=WAL; PRAGMA application_id=1280459599;"
            "CREATE TABLE songs (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE,"
            "  title TEXT NOT NULL, artist TEXT NOT NULL, album TEXT NOT NULL,"
            "  genre TEXT NOT NULL, year TEXT NOT NULL, track TEXT NOT NULL, comment TEXT NOT NULL,"
            "  duration_sec INTEGER NOT NULL, bitrate_kbps INTEGER NOT NULL,"
            "  added_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
            "  file_size INTEGER NOT NULL DEFAULT -1, file_modified_ns INTEGER NOT NULL DEFAULT -1);"
            "CREATE TABLE signatures (sig1 INTEGER NOT NULL, sig2 INTEGER NOT NULL,"
            "  song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,"
            "  origin INTEGER NOT NULL, seen_at INTEGER NOT NULL,"
            "  PRIMARY KEY (sig1, sig2)) WITHOUT ROWID;"
            "CREATE INDEX signatures_by_song ON signatures(song_id);"
            "CREATE TABLE fingerprints (song_id INTEGER PRIMARY KEY REFERENCES songs(id) ON DELETE CASCADE,"
            "  words BLOB NOT NULL, seconds REAL NOT NULL);"
            "CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
            "INSERT INTO counters VALUES ('changes', 7);"
            "CREATE TABLE learned_claims (sig1 INTEGER NOT NULL, sig2 INTEGER NOT NULL,"
            "  client TEXT NOT NULL,"
            "  song_id INTEGER NOT NULL REFERENCES songs(id) ON DELETE CASCADE,"
            "  seen_at INTEGER NOT NULL, PRIMARY KEY (sig1, sig2, client)) WITHOUT ROWID;"
            "CREATE INDEX learned_claims_by_song ON learned_claims(song_id, client, seen_at);"
            "CREATE INDEX learned_claims_by_client ON learned_claims(client, seen_at);"
            "INSERT INTO songs VALUES (5, '/m/old.mp3', 'Old Song', 'Band', 'Disc', 'Rock', '1999', '3', '',"
            "  240, 192, 1700000000, 1700000000, 4000000, 1700000000000000000);"
            "INSERT INTO signatures VALUES (4660, 22136, 5, 0, 1700000000);"
            "INSERT INTO learned_claims VALUES (1, 2, '10.0.0.1', 5, 1700000000000000);"
            "PRAGMA user_version=3;";
        ASSERT_EQ(sqlite3_exec(c, layout, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(c);
        sqlite3_stmt* put = nullptr;
        // The fingerprint is bound as a parameter because its raw bytes, zeros included, can't
        // stand in the SQL text above.
        ASSERT_EQ(sqlite3_prepare_v2(c, "INSERT INTO fingerprints VALUES (5, ?, 120.0)", -1, &put, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(put, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(put), SQLITE_DONE);
        // The statement must be finalized first: sqlite3_close refuses with SQLITE_BUSY while one
        // is open and would leave the file in use.
        sqlite3_finalize(put);
        sqlite3_close(c);
    }

    testkit::ServerProcess server(db, dir.Path());
    ASSERT_GT(server.Port(), 0) << server.Log();
    EXPECT_EQ(Health(server), "ok 1\n");
    // Ten characters cover the found mark, the id 5 and the start of the title, so the old
    // signature row leads to the old song.
    EXPECT_EQ(Ask(server, testkit::SignatureLine(0x1234, 0x5678)).substr(0, 10), "1\t5\tOld So");
    // The signature is unknown, so the match rests on 256 words from word 50 on, read from the old
    // blob. It also leaves the claim that stats counts below.
    EXPECT_EQ(Ask(server, testkit::FingerprintLine(0x9, 0x9, {words.begin() + 50, words.begin() + 306}))
                  .substr(0, 4),
              "1\t5\t");
    // The server is stopped before the commands read the file, so they see its finished state.
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0) << server.Log();

    const ChildResult stats = RunChild({kServer, "stats", "--db", db});
    EXPECT_EQ(stats.exitCode, 0) << stats.err;
    EXPECT_NE(stats.out.find("songs\t1\n"), std::string::npos) << stats.out;
    // The old client's claim, and the one the fingerprint match above made.
    EXPECT_NE(stats.out.find("claims\t2\n"), std::string::npos) << stats.out;
    const ChildResult list = RunChild({kServer, "list", "--db", db});
    // The last column is the number of fingerprint words: 900 shows that the 3600 bytes are still
    // read as four bytes a word.
    EXPECT_NE(list.out.find("5\tOld Song\tBand\tDisc\t/m/old.mp3\t900\n"), std::string::npos) << list.out;
    auto store = OpenCatalogue(db, OpenMode::MustExist);
    // The claim learned from the fingerprint match has not moved the counter either.
    EXPECT_EQ(store->ChangeCounter(), 7) << "the upgrade keeps the counter";
}

}  // namespace
}  // namespace lumoreco::server
