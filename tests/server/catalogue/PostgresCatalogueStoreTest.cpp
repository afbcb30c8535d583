// What only the PostgreSQL catalogue has: connection URIs and their passwords, several programs
// creating one catalogue at once. The suite on both databases is CatalogueOnEitherDatabaseTest.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "NeedCluster.h"
#include "PostgresTestCluster.h"
#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"

namespace lumoreco::server {
namespace {

using testkit::ConfirmSignature;
using testkit::MakeSong;
using testkit::PostgresTestCluster;
using testkit::TempFolder;
using testkit::WalkFingerprint;

// The shared cluster goes when the tests are done, whatever their outcome.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override { PostgresTestCluster::StopShared(); }
};
const auto* const kClusterEnvironment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

TEST(PostgresLocation, ShownFormHasNoPassword) {
    struct Case {
        const char* location;
        const char* shown;
    } cases[] = {
        {"postgresql://user:secret@db.example:5432/songs", "postgresql://user@db.example:5432/songs"},
        {"postgres://user:se%2Fcr%40et@host/songs", "postgres://user@host/songs"},
        {"postgresql://user:@host/songs", "postgresql://user@host/songs"},
        {"postgresql://user@host/songs", "postgresql://user@host/songs"},
        {"postgresql://host1:5432,host2:5433/songs", "postgresql://host1:5432,host2:5433/songs"},
        {"postgresql://host/songs?password=secret", "postgresql://host/songs"},
        {"postgresql://host/songs?sslmode=require&password=secret&connect_timeout=5",
         "postgresql://host/songs?sslmode=require&connect_timeout=5"},
        {"postgresql://host/songs?pass%77ord=secret", "postgresql://host/songs"},
        {"postgresql://u:pw1@host/songs?password=pw2", "postgresql://u@host/songs"},
        {"postgresql:///songs?host=/run/postgresql", "postgresql:///songs?host=/run/postgresql"},
        {"postgresql://postgres:postgres@host/songs", "postgresql://***@host/songs"},  // user is password
        {"postgresql://host?password=pw@other/songs",
         "postgresql://host?password=***"},  // libpq: a user name
        {"/var/lib/catalogue.db", "/var/lib/catalogue.db"},
        {"user:secret@host", "user:secret@host"},  // not a URI: an SQLite file of that name
    };
    for (const auto& c : cases) EXPECT_EQ(ShownLocation(c.location), c.shown) << c.location;

    EXPECT_TRUE(IsPostgresLocation("postgres://h/d"));
    EXPECT_TRUE(IsPostgresLocation("postgresql://h/d"));
    EXPECT_FALSE(IsPostgresLocation("songs.db"));
    EXPECT_FALSE(IsPostgresLocation("postgresql:/h"));

    const std::string quoted = "invalid URI \"postgresql://u:se%2Fcr%40et@[::1/db\", or se/cr@et";
    const std::string redacted = RedactLocationSecrets(quoted, "postgresql://u:se%2Fcr%40et@[::1/db");
    EXPECT_EQ(redacted.find("se%2Fcr%40et"), std::string::npos) << redacted;
    EXPECT_EQ(redacted.find("se/cr@et"), std::string::npos) << redacted;
    EXPECT_NE(redacted.find("postgresql://u@[::1/db"), std::string::npos) << redacted;
    // A password that is a word of the scheme leaves the shown location readable.
    EXPECT_EQ(RedactLocationSecrets("bad URI \"postgresql://u:postgres@[::1/db\"",
                                    "postgresql://u:postgres@[::1/db"),
              "bad URI \"postgresql://u@[::1/db\"");
}

class PostgresCatalogue : public ::testing::Test {
protected:
    void SetUp() override { LUMORECO_NEED_CLUSTER(cluster_); }
    PostgresTestCluster* cluster_ = nullptr;
};

// Whatever goes wrong on the way to the database, the message names the place without its
// password, also where libpq itself quotes the URI.
TEST_F(PostgresCatalogue, NoErrorShowsThePassword) {
    const std::string db = cluster_->NewDatabase();
    const std::string at = "@127.0.0.1:" + std::to_string(cluster_->Port());
    struct Case {
        std::string location;
        const char* message;
    } cases[] = {
        {"postgresql://catalogue:Wrong-Secret" + at + "/" + db, "password authentication failed"},
        {"postgresql://catalogue:" + cluster_->Password() + at + "/no_such_database", "does not exist"},
        {"postgres://catalogue" + at + "/no_such_database?password=" + cluster_->Password(),
         "does not exist"},
        {"postgresql://catalogue:Pct%2DSecret" + at + "/" + db, "password authentication failed"},
        {"postgresql://catalogue:Quoted-Secret@[::1/" + db, "IPv6"},
        {"postgresql://catalogue:Port-Secret@127.0.0.1:1/" + db, "cannot connect"},
        {"postgresql://catalogue:Param-Secret@127.0.0.1/" + db + "?bogus_parameter=1", "bogus_parameter"},
    };
    for (const auto& c : cases) {
        for (OpenMode mode : {OpenMode::CreateIfMissing, OpenMode::MustExist}) {
            try {
                OpenCatalogue(c.location, mode);
                ADD_FAILURE() << ShownLocation(c.location) << " was opened";
            } catch (const CatalogueError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(c.message), std::string::npos) << message;
                const auto secrets = LocationSecrets(c.location);
                EXPECT_FALSE(secrets.empty()) << c.location;
                for (const std::string& secret : secrets) {
                    EXPECT_EQ(message.find(secret), std::string::npos) << "password shown: " << message;
                }
            }
        }
    }
}

// Several "add"s started on one empty database at once make one catalogue between them.
TEST_F(PostgresCatalogue, ProgramsOpeningAnEmptyDatabaseAtOnceMakeOneCatalogue) {
    const std::string location = cluster_->Uri(cluster_->NewDatabase());
    std::atomic<int> failures{0};
    std::vector<std::thread> openers;
    for (int k = 0; k < 4; ++k) {
        openers.emplace_back([&, k] {
            try {
                OpenCatalogue(location, OpenMode::CreateIfMissing)
                    ->PutSong(MakeSong("/m/" + std::to_string(k), "S", 0, 0, {}), nullptr);
            } catch (const CatalogueError& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (auto& t : openers) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(OpenCatalogue(location, OpenMode::MustExist)->SongCount(), 4u);
}

// A table that happens to have the name of the catalogue's mark does not make a catalogue.
TEST_F(PostgresCatalogue, RefusesAForeignTableOfTheMarksName) {
    const std::string db = cluster_->NewDatabase();
    cluster_->AdminExec(
        db, "CREATE TABLE catalogue_schema (setting text); GRANT ALL ON catalogue_schema TO catalogue");
    for (OpenMode mode : {OpenMode::CreateIfMissing, OpenMode::MustExist}) {
        try {
            OpenCatalogue(cluster_->Uri(db), mode);
            ADD_FAILURE() << "opened";
        } catch (const CatalogueError& e) {
            EXPECT_NE(std::string(e.what()).find("some other program"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumoreco::server
