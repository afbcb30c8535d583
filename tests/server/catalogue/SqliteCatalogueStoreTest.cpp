// What only the SQLite catalogue has: its first schema upgraded, its check's extent, and files
// that are no catalogue.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"

namespace lumoreco::server {
namespace {

using testkit::ConfirmSignature;
using testkit::MakeSong;
using testkit::TempFolder;
using testkit::WalkFingerprint;

std::vector<std::pair<uint32_t, std::vector<uint32_t>>> AllFingerprints(CatalogueStore& store) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> all;
    store.ForEachFingerprint([&](uint32_t id, std::vector<uint32_t> words) { all.emplace_back(id, words); });
    return all;
}

// A catalogue of the first schema took learned signatures from any one client. Upgraded, they
// answer nobody until another network agrees; songs, ingested signatures and fingerprints stay.
TEST(CatalogueStore, UpgradesAFirstSchemaCatalogueWithoutTrustingItsLearnedSignatures) {
    TempFolder dir;
    const std::string db = dir.File("c.db");
    uint32_t a = 0;
    {
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        store->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), &a);
    }
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
        const std::string back =
            "DROP TRIGGER fingerprints_digest_added; DROP TRIGGER fingerprints_digest_removed;"
            "DROP TRIGGER fingerprints_digest_changed; DROP TRIGGER fingerprints_digest_given;"
            "DROP TRIGGER fingerprints_digest_kept; ALTER TABLE fingerprints DROP COLUMN digest;"
            "DELETE FROM counters WHERE name IN ('identity', 'digest');"
            "DROP INDEX learned_claims_by_client; DROP INDEX learned_claims_by_network; DROP TABLE "
            "learned_claims; ALTER TABLE signatures DROP COLUMN networks; ALTER TABLE songs DROP COLUMN "
            "file_size;"
            "ALTER TABLE songs DROP COLUMN file_modified_ns;"
            "INSERT INTO signatures VALUES (9, 9, " +
            std::to_string(a) +
            ", 1, 1700000000);"
            "PRAGMA user_version=1;";
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(raw, back.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_close(raw);
    }
    auto store = OpenCatalogue(db, OpenMode::MustExist);
    EXPECT_EQ(store->FindBySignature(1, 1)->id, a);
    EXPECT_FALSE(store->FindBySignature(9, 9));
    EXPECT_EQ(AllFingerprints(*store).size(), 1u);
    LearningRules two;
    two.confirmations = 2;
    EXPECT_EQ(store->LearnSignature("192.0.2.1", 9, 9, a, two), LearnOutcome::Confirmed);
    EXPECT_EQ(store->FindBySignature(9, 9)->id, a);
}

// Noise over one page of the catalogue file, found from a query on the closed file.
void TrashPage(const std::string& db, const std::string& pageQuery) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, pageQuery.c_str(), -1, &q, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    const int64_t page = sqlite3_column_int64(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(raw);
    std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * 4096);
    const std::string noise(4096, '\x5A');
    file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
}

// The check reads every page of a catalogue within its limit; beyond it, every table but the
// fingerprints, so damage there is found by the limited check too and damage among the
// fingerprints only by the whole one.
TEST(CatalogueStore, TheCheckReadsThePagesItsLimitAllows) {
    TempFolder dir;
    const auto make = [&](const std::string& name) {
        const std::string db = dir.File(name);
        auto store = OpenCatalogue(db, OpenMode::CreateIfMissing);
        for (uint32_t k = 1; k <= 20; ++k) {
            store->PutSong(MakeSong("/m/" + std::to_string(k), "S", k, k, WalkFingerprint(k, 900)), nullptr);
        }
        return db;
    };
    const std::string sound = make("sound.db");
    const std::string signatures = make("signatures.db");
    TrashPage(signatures, "SELECT rootpage FROM sqlite_schema WHERE name = 'signatures'");
    const std::string fingerprints = make("fingerprints.db");
    // A page in the middle of the fingerprints.
    TrashPage(fingerprints,
              "SELECT pageno FROM dbstat WHERE name = 'fingerprints' AND pagetype = 'leaf' "
              "ORDER BY pageno LIMIT 1 OFFSET 5");
    const struct {
        const std::string& db;
        bool damagedWhole;
        bool damagedLimited;
    } cases[] = {{sound, false, false}, {signatures, true, true}, {fingerprints, true, false}};
    for (const auto& c : cases) {
        auto store = OpenCatalogue(c.db, OpenMode::MustExist);
        const CatalogueCheck whole = store->Check(UINT64_MAX);
        const CatalogueCheck limited = store->Check(0);
        EXPECT_EQ(!whole.damage.empty(), c.damagedWhole) << c.db << ": " << whole.damage;
        EXPECT_EQ(!limited.damage.empty(), c.damagedLimited) << c.db << ": " << limited.damage;
        EXPECT_EQ(whole.extent, "every page");
        EXPECT_NE(limited.extent.find("but the fingerprints"), std::string::npos) << limited.extent;
    }
}

// The operator gets told what is wrong with the file named, and the file is left as it was.
// (Empty, foreign and newer catalogues are cases of the suite on both databases.)
TEST(CatalogueStore, RefusesFilesThatAreNotCatalogues) {
    TempFolder dir;
    const std::string text = dir.File("notes.txt");
    std::ofstream(text) << "this is not a database, just some text that is long enough to look like a file\n";
    struct Case {
        std::string path;
        OpenMode mode;
        const char* message;
    } cases[] = {
        {dir.File("missing.db"), OpenMode::MustExist, "does not exist"},
        {dir.Path(), OpenMode::CreateIfMissing, "is a directory"},
        {text, OpenMode::CreateIfMissing, "not an SQLite database"},
        {"postgresql://127.0.0.1:1/songs", OpenMode::MustExist, "cannot connect"},
    };
    for (const auto& c : cases) {
        try {
            OpenCatalogue(c.path, c.mode);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const CatalogueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.path << ": " << e.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing.db"))) << "serve creates nothing";
}

}  // namespace
}  // namespace lumoreco::server
