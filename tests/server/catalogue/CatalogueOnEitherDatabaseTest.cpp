// The catalogue's behaviour on both of its databases: every case runs on an SQLite file and on a
// database of a private PostgreSQL cluster (skipped when the PostgreSQL server binaries are not
// installed).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "NeedCluster.h"
#include "PostgresTestCluster.h"
#include "ServerTestSupport.h"
#include "catalogue/CatalogueStore.h"
#include "catalogue/PostgresLocation.h"
#include "ingest/SongIngest.h"
#include "matching/ContentHash.h"
#include "testkit/Audio.h"

namespace lumoreco::server {
namespace {

using testkit::ConfirmSignature;
using testkit::MakeSong;
using testkit::PostgresTestCluster;
using testkit::TempFolder;
using testkit::WalkFingerprint;

// One database kind as the tests need it: fresh catalogues and the fixtures a test sets up
// behind the store's back.
class Backend {
public:
    virtual ~Backend() = default;
    // Where "add" may create a new catalogue.
    virtual std::string NewLocation() = 0;
    // A database that exists and holds nothing.
    virtual std::string EmptyDatabase() = 0;
    // A database of some other program.
    virtual std::string ForeignDatabase() = 0;
    virtual void SetSchemaVersion(const std::string& location, int version) = 0;
    // From now on every fingerprint insert fails, so that a song's put fails part way.
    virtual void RefuseFingerprints(const std::string& location) = 0;
    // Runs SQL on the catalogue behind the store's back.
    virtual void Alter(const std::string& location, const std::string& sql) = 0;
    // Takes the catalogue back to schema 3: no identity, no digests.
    virtual void BackToSchema3(const std::string& location) = 0;
};

class SqliteBackend : public Backend {
public:
    std::string NewLocation() override { return dir_.File("c" + std::to_string(++n_) + ".db"); }
    std::string EmptyDatabase() override {
        const std::string path = NewLocation();
        std::ofstream{path};
        return path;
    }
    std::string ForeignDatabase() override {
        const std::string path = NewLocation();
        Exec(path, "CREATE TABLE playlist (name TEXT)");
        return path;
    }
    void SetSchemaVersion(const std::string& location, int version) override {
        Exec(location, "PRAGMA user_version=" + std::to_string(version));
    }
    void RefuseFingerprints(const std::string& location) override {
        Exec(location,
             "CREATE TRIGGER refuse BEFORE INSERT ON fingerprints BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    // With the foreign keys on, as every connection of the server's has them.
    void Alter(const std::string& location, const std::string& sql) override {
        Exec(location, "PRAGMA foreign_keys=ON; " + sql);
    }
    void BackToSchema3(const std::string& location) override {
        Exec(location,
             "DROP TRIGGER fingerprints_digest_added; DROP TRIGGER fingerprints_digest_removed;"
             "DROP TRIGGER fingerprints_digest_changed; DROP TRIGGER fingerprints_digest_given;"
             "DROP TRIGGER fingerprints_digest_kept; ALTER TABLE fingerprints DROP COLUMN digest;"
             "DELETE FROM counters WHERE name IN ('identity', 'digest');"
             "DROP INDEX learned_claims_by_network; ALTER TABLE learned_claims DROP COLUMN network;"
             "ALTER TABLE signatures DROP COLUMN networks; PRAGMA user_version=3");
    }

private:
    static void Exec(const std::string& path, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    TempFolder dir_;
    int n_ = 0;
};

class PostgresBackend : public Backend {
public:
    explicit PostgresBackend(PostgresTestCluster& cluster) : cluster_(cluster) {}
    std::string NewLocation() override { return cluster_.Uri(cluster_.NewDatabase()); }
    std::string EmptyDatabase() override { return NewLocation(); }
    std::string ForeignDatabase() override {
        const std::string db = cluster_.NewDatabase();
        cluster_.AdminExec(db, "CREATE TABLE playlist (name text)");
        return cluster_.Uri(db);
    }
    void SetSchemaVersion(const std::string& location, int version) override {
        cluster_.AdminExec(Database(location),
                           "UPDATE catalogue_schema SET version = " + std::to_string(version));
    }
    void RefuseFingerprints(const std::string& location) override {
        cluster_.AdminExec(Database(location),
                           "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
                           "$$BEGIN RAISE EXCEPTION 'refused'; END$$;"
                           "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON fingerprints "
                           "FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    void Alter(const std::string& location, const std::string& sql) override {
        cluster_.AdminExec(Database(location), sql);
    }
    void BackToSchema3(const std::string& location) override {
        cluster_.AdminExec(
            Database(location),
            "DROP TRIGGER fingerprints_digest ON fingerprints;"
            "DROP FUNCTION fingerprints_keep_digest(); ALTER TABLE fingerprints DROP COLUMN digest;"
            "DELETE FROM counters WHERE name IN ('identity', 'digest');"
            "DROP INDEX learned_claims_by_network; ALTER TABLE learned_claims DROP COLUMN network;"
            "ALTER TABLE signatures DROP COLUMN networks; UPDATE catalogue_schema SET version = 3");
    }

private:
    static std::string Database(const std::string& location) {
        return location.substr(location.rfind('/') + 1);
    }
    PostgresTestCluster& cluster_;
};

std::vector<std::pair<uint32_t, std::vector<uint32_t>>> AllFingerprints(CatalogueStore& store) {
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> all;
    store.ForEachFingerprint([&](uint32_t id, std::vector<uint32_t> words) { all.emplace_back(id, words); });
    return all;
}

// The digest of every fingerprint the store holds, computed here from the rows themselves.
uint64_t DigestOfRows(CatalogueStore& store) {
    uint64_t digest = 0;
    for (const auto& [id, words] : AllFingerprints(store))
        digest ^= matching::FingerprintDigest(id, words.data(), words.size());
    return digest;
}

class CatalogueOnEitherDatabase : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::string(GetParam()) == "SQLite") {
            backend_ = std::make_unique<SqliteBackend>();
            return;
        }
        PostgresTestCluster* cluster = nullptr;
        LUMORECO_NEED_CLUSTER(cluster);
        backend_ = std::make_unique<PostgresBackend>(*cluster);
    }

    std::unique_ptr<Backend> backend_;
};

// Everything a song is made of survives closing and opening again, texts byte for byte (file
// names need not be UTF-8, tags may hold zero bytes).
TEST_P(CatalogueOnEitherDatabase, KeepsSongsSignaturesAndFingerprintsAcrossReopen) {
    const std::string location = backend_->NewLocation();
    const auto words = WalkFingerprint(1, 900);
    const std::string oddPath = std::string("/m/caf\xe9\xff") + ".mp3";
    const std::string oddTitle = std::string("A\0B", 3) + "\xc3\xa9";
    uint32_t id = 0, other = 0;
    {
        auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
        SongInput odd = MakeSong(oddPath, oddTitle, 0x11, 0xFFFFFFFF, words);
        odd.stamp = FileStamp{12345678901, 1766000000123456789};
        EXPECT_EQ(store->PutSong(odd, &id), PutOutcome::Added);
        EXPECT_EQ(store->PutSong(MakeSong("/m/b.mp3", "B", 0, 0, WalkFingerprint(2, 500)), &other),
                  PutOutcome::Added);
        EXPECT_NE(id, other);
        EXPECT_EQ(ConfirmSignature(*store, 0x80000000, 0x44, id), LearnOutcome::Confirmed);
    }
    auto store = OpenCatalogue(location, OpenMode::MustExist);
    EXPECT_EQ(store->SongCount(), 2u);
    const auto byIngest = store->FindBySignature(0x11, 0xFFFFFFFF);
    ASSERT_TRUE(byIngest);
    EXPECT_EQ(byIngest->id, id);
    EXPECT_EQ(byIngest->path, oddPath);
    EXPECT_EQ(byIngest->title, oddTitle);
    EXPECT_EQ(byIngest->artist, "Artist of " + oddTitle);
    EXPECT_EQ(byIngest->year, "2001");
    EXPECT_EQ(byIngest->track, "7");
    EXPECT_EQ(byIngest->durationSec, 120);
    EXPECT_EQ(byIngest->bitrateKbps, 192);
    const auto byLearned = store->FindBySignature(0x80000000, 0x44);
    ASSERT_TRUE(byLearned);
    EXPECT_EQ(byLearned->id, id);
    EXPECT_FALSE(store->FindBySignature(0, 0)) << "a song without signature has none";
    EXPECT_EQ(store->StampOf(oddPath), (FileStamp{12345678901, 1766000000123456789}));
    EXPECT_EQ(store->StampOf("/m/b.mp3"), FileStamp()) << "a song put without a stamp has none";
    EXPECT_FALSE(store->StampOf("/m/none.mp3"));
    ASSERT_TRUE(store->GetSong(other));
    EXPECT_EQ(store->GetSong(other)->title, "B");
    EXPECT_FALSE(store->GetSong(other + 1000));
    const auto all = AllFingerprints(*store);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].first, id);
    EXPECT_EQ(all[0].second, words);
    EXPECT_EQ(all[1].second.size(), 500u);
}

// The file's fields, fingerprint and own signature are replaced; learned signatures stay; a
// signature that another song held moves to the file that has it.
TEST_P(CatalogueOnEitherDatabase, AddingAFileAgainUpdatesItsSong) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t first = 0, second = 0, other = 0;
    store->PutSong(MakeSong("/m/a.mp3", "Old", 0x11, 0x22, WalkFingerprint(1, 300)), &first);
    store->PutSong(MakeSong("/m/b.mp3", "B", 0x77, 0x88, WalkFingerprint(3, 300)), &other);
    ConfirmSignature(*store, 0x55, 0x66, first);
    const int64_t before = store->ChangeCounter();
    EXPECT_EQ(store->PutSong(MakeSong("/m/a.mp3", "New", 0x77, 0x88, WalkFingerprint(2, 300)), &second),
              PutOutcome::Updated);
    EXPECT_EQ(second, first);
    EXPECT_NE(store->ChangeCounter(), before) << "the matcher must see the new fingerprint";
    EXPECT_EQ(store->SongCount(), 2u);
    EXPECT_FALSE(store->FindBySignature(0x11, 0x22)) << "the file's old signature is gone";
    ASSERT_TRUE(store->FindBySignature(0x77, 0x88));
    EXPECT_EQ(store->FindBySignature(0x77, 0x88)->title, "New");
    EXPECT_TRUE(store->FindBySignature(0x55, 0x66)) << "learned signatures stay";
    EXPECT_EQ(AllFingerprints(*store)[0].second, WalkFingerprint(2, 300));

    SongInput without = MakeSong("/m/a.mp3", "New", 0, 0, {});
    store->PutSong(without, nullptr);
    EXPECT_EQ(AllFingerprints(*store).size(), 1u) << "a file without fingerprint now has none";
    EXPECT_FALSE(store->FindBySignature(0x77, 0x88));
}

// What an index is checked against: an identity of its own for every catalogue made, and a
// digest that the database keeps equal to that of the fingerprints it holds, through updates,
// removals behind the store's back (a song's removal takes its fingerprint along) and reopening;
// a state of the same fingerprints has the same digest, whatever the counter says.
TEST_P(CatalogueOnEitherDatabase, KeepsTheIdentityAndTheDigestOfItsFingerprints) {
    const std::string location = backend_->NewLocation();
    auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
    const CatalogueState empty = store->State();
    EXPECT_NE(empty.identity, 0u);
    EXPECT_EQ(empty.digest, 0u);
    EXPECT_NE(OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing)->State().identity,
              empty.identity);

    uint32_t a = 0, b = 0;
    store->PutSong(MakeSong("/m/a.mp3", "A", 1, 1, WalkFingerprint(1, 300)), &a);
    store->PutSong(MakeSong("/m/b.mp3", "B", 2, 2, WalkFingerprint(2, 300)), &b);
    const CatalogueState two = store->State();
    EXPECT_EQ(two.identity, empty.identity);
    EXPECT_EQ(two.digest, DigestOfRows(*store));
    EXPECT_NE(two.digest, 0u);

    store->PutSong(MakeSong("/m/a.mp3", "A", 1, 1, WalkFingerprint(3, 300)), nullptr);
    EXPECT_NE(store->State().digest, two.digest);
    EXPECT_EQ(store->State().digest, DigestOfRows(*store));
    store->PutSong(MakeSong("/m/a.mp3", "A again", 1, 1, WalkFingerprint(1, 300)), nullptr);
    EXPECT_EQ(store->State().digest, two.digest) << "the same fingerprints, the same digest";
    EXPECT_NE(store->State().changes, two.changes);

    backend_->Alter(location, "DELETE FROM songs WHERE id = " + std::to_string(b));
    EXPECT_EQ(store->State().digest, DigestOfRows(*store));
    EXPECT_EQ(store->State().digest, matching::FingerprintDigest(a, WalkFingerprint(1, 300).data(), 300));
    store->PutSong(MakeSong("/m/a.mp3", "A", 1, 1, {}), nullptr);
    EXPECT_EQ(store->State().digest, 0u);

    const CatalogueState last = store->State();
    store.reset();
    EXPECT_EQ(OpenCatalogue(location, OpenMode::MustExist)->State(), last);
}

// A catalogue of the schema before identities is given one, and its rows their digests, when
// opened.
TEST_P(CatalogueOnEitherDatabase, AnOlderCatalogueGetsItsIdentityAndDigestOnOpen) {
    const std::string location = backend_->NewLocation();
    {
        auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
        for (uint32_t k = 1; k <= 3; ++k)
            store->PutSong(MakeSong("/m/" + std::to_string(k), "S", k, k, WalkFingerprint(k, 200)), nullptr);
    }
    backend_->BackToSchema3(location);
    auto store = OpenCatalogue(location, OpenMode::MustExist);
    const CatalogueState state = store->State();
    EXPECT_NE(state.identity, 0u);
    EXPECT_NE(state.digest, 0u);
    EXPECT_EQ(state.digest, DigestOfRows(*store));
    EXPECT_TRUE(store->Check(kDefaultFullCheckBytes).damage.empty());
    store->PutSong(MakeSong("/m/4", "S", 4, 4, WalkFingerprint(4, 200)), nullptr);
    EXPECT_EQ(store->State().digest, DigestOfRows(*store));
}

// A client's claim answers that client at once and everyone else only once enough networks
// agree, however many clients of one network say so; an ingested signature is never overridden.
TEST_P(CatalogueOnEitherDatabase, LearnedSignaturesAnswerEveryoneOnlyOnceEnoughNetworksAgree) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t a = 0, b = 0;
    store->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), &a);
    store->PutSong(MakeSong("/b", "B", 2, 2, WalkFingerprint(2, 100)), &b);
    LearningRules rules;
    rules.confirmations = 2;
    EXPECT_EQ(store->LearnSignature("192.0.2.1", "192.0.2.0/24", 9, 9, a, rules), LearnOutcome::Claimed);
    EXPECT_EQ(store->LearnSignature("192.0.2.1", "192.0.2.0/24", 9, 9, a, rules), LearnOutcome::Claimed)
        << "one client counts once, however often it says so";
    EXPECT_EQ(store->LearnSignature("192.0.2.2", "192.0.2.0/24", 9, 9, a, rules), LearnOutcome::Claimed)
        << "a second client of the same network adds no network";
    ASSERT_TRUE(store->FindBySignatureFor("192.0.2.1", 9, 9));
    EXPECT_EQ(store->FindBySignatureFor("192.0.2.1", 9, 9)->id, a);
    EXPECT_FALSE(store->FindBySignatureFor("192.0.2.3", 9, 9));
    EXPECT_FALSE(store->FindBySignature(9, 9));

    EXPECT_EQ(store->LearnSignature("198.51.100.7", "198.51.100.0/24", 9, 9, a, rules),
              LearnOutcome::Confirmed);
    ASSERT_TRUE(store->LookUpSignature(9, 9));
    EXPECT_EQ(store->LookUpSignature(9, 9)->song.id, a);
    EXPECT_EQ(store->LookUpSignature(9, 9)->networks, 2u);
    EXPECT_EQ(store->FindBySignatureFor("203.0.113.3", 9, 9)->id, a);

    EXPECT_EQ(store->LearnSignature("192.0.2.1", 1, 1, b, rules), LearnOutcome::Ignored)
        << "A's own signature";
    EXPECT_EQ(store->LearnSignature("192.0.2.2", 1, 1, b, rules), LearnOutcome::Ignored);
    EXPECT_EQ(store->FindBySignatureFor("192.0.2.1", 1, 1)->id, a);
    EXPECT_EQ(store->LearnSignature("192.0.2.1", 8, 8, 12345, rules), LearnOutcome::Ignored)
        << "no such song";
    EXPECT_FALSE(store->FindBySignatureFor("192.0.2.1", 8, 8));

    // An ingest of a file that has a learned signature takes it over.
    store->PutSong(MakeSong("/c", "C", 9, 9, {}), nullptr);
    EXPECT_EQ(store->FindBySignatureFor("192.0.2.1", 9, 9)->title, "C");
}

// Fewer disagreeing networks than it takes to confirm change nothing for anyone but
// themselves; as many take a confirmed binding away and keep one from forming while both sides
// have that many. Each claimant keeps being told what it found itself.
TEST_P(CatalogueOnEitherDatabase, OnlyAsManyNetworksAsConfirmCanDispute) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t a = 0, b = 0;
    store->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), &a);
    store->PutSong(MakeSong("/b", "B", 2, 2, WalkFingerprint(2, 100)), &b);
    LearningRules rules;
    rules.confirmations = 3;
    for (const char* n : {"192.0.2.1", "192.0.3.1", "192.0.4.1"}) store->LearnSignature(n, 9, 9, a, rules);
    ASSERT_EQ(store->FindBySignature(9, 9)->id, a);
    EXPECT_EQ(store->LearnSignature("203.0.113.9", 9, 9, b, rules), LearnOutcome::Disputed);
    EXPECT_EQ(store->LearnSignature("203.0.114.9", 9, 9, b, rules), LearnOutcome::Disputed);
    EXPECT_EQ(store->FindBySignature(9, 9)->id, a) << "two networks of three do not unbind it";
    EXPECT_EQ(store->FindBySignatureFor("203.0.113.9", 9, 9)->id, b);
    EXPECT_EQ(store->LearnSignature("203.0.115.9", 9, 9, b, rules), LearnOutcome::Disputed);
    EXPECT_FALSE(store->FindBySignature(9, 9)) << "three do";
    EXPECT_FALSE(store->FindBySignatureFor("198.51.100.3", 9, 9));
    EXPECT_EQ(store->FindBySignatureFor("192.0.2.1", 9, 9)->id, a);
    EXPECT_EQ(store->FindBySignatureFor("203.0.113.9", 9, 9)->id, b);
    EXPECT_EQ(store->LearnSignature("198.51.100.3", 9, 9, a, rules), LearnOutcome::Disputed)
        << "a fourth agreeing network does not outvote three that dissent";
    EXPECT_FALSE(store->FindBySignature(9, 9));
    // Once a dissenter changes its mind the others' agreement counts again.
    EXPECT_EQ(store->LearnSignature("203.0.113.9", 9, 9, a, rules), LearnOutcome::Confirmed);
    EXPECT_EQ(store->FindBySignature(9, 9)->id, a);
}

// One client flooding a song with signatures keeps only its newest few; past the song's bound
// the network holding most of its claims loses its own oldest, so a flood from one network
// pushes out nobody else's. Confirmed signatures per song are bounded too, and a new one takes
// an old one's place only with more networks behind it.
TEST_P(CatalogueOnEitherDatabase, LearnedSignaturesAreBoundedByTrust) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t a = 0;
    store->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), &a);
    LearningRules rules;
    rules.confirmations = 2;
    rules.claimsPerSongAndClient = 3;
    rules.claimsPerSong = 5;
    rules.confirmedPerSong = 2;
    rules.claimsPerClient = 4;
    rules.claimsPerNetwork = 6;
    const auto answered = [&](const std::string& client, uint32_t from, uint32_t to) {
        size_t n = 0;
        for (uint32_t sig = from; sig <= to; ++sig) n += store->FindBySignatureFor(client, sig, sig) ? 1 : 0;
        return n;
    };
    store->LearnSignature("192.0.2.2", 200, 200, a, rules);
    for (uint32_t sig = 100; sig < 110; ++sig) store->LearnSignature("192.0.2.1", sig, sig, a, rules);
    EXPECT_EQ(answered("192.0.2.1", 100, 109), 3u);
    EXPECT_TRUE(store->FindBySignatureFor("192.0.2.1", 109, 109)) << "the newest claim stays";
    EXPECT_TRUE(store->FindBySignatureFor("192.0.2.2", 200, 200)) << "another client's claim stays";

    // Many clients of one network, one claim each: the network's bound and then the song's
    // take the network's own claims, never the lone claim of another network.
    for (uint32_t k = 0; k < 30; ++k) {
        store->LearnSignature("203.0.113." + std::to_string(k), "203.0.113.0/24", 300 + k, 300 + k, a, rules);
    }
    EXPECT_TRUE(store->FindBySignatureFor("192.0.2.2", 200, 200)) << "the lone network's claim stays";
    EXPECT_TRUE(store->FindBySignatureFor("203.0.113.29", 329, 329)) << "the newest claim stays";
    size_t flood = 0;
    for (uint32_t k = 0; k < 30; ++k) flood += answered("203.0.113." + std::to_string(k), 300 + k, 300 + k);
    EXPECT_LE(flood, 3u);

    // Confirmed: two in place; a third as strong stays a claim, one stronger takes the weakest's place.
    for (uint32_t sig = 400; sig < 403; ++sig) {
        store->LearnSignature("198.51.100.1", sig, sig, a, rules);
        store->LearnSignature("198.51.101.1", sig, sig, a, rules);
    }
    EXPECT_TRUE(store->FindBySignature(400, 400));
    EXPECT_TRUE(store->FindBySignature(401, 401));
    EXPECT_FALSE(store->FindBySignature(402, 402)) << "no confirmed binding makes way for an equal one";
    EXPECT_EQ(store->LearnSignature("198.51.102.1", 402, 402, a, rules), LearnOutcome::Confirmed);
    EXPECT_TRUE(store->FindBySignature(402, 402));
    EXPECT_FALSE(store->FindBySignature(400, 400)) << "the oldest of the weakest made way";
    EXPECT_TRUE(store->FindBySignature(401, 401));

    // A client's claims over all songs are bounded as well.
    for (uint32_t k = 0; k < 6; ++k) {
        uint32_t id = 0;
        store->PutSong(MakeSong("/s" + std::to_string(k), "S", 0, 0, WalkFingerprint(k + 10, 100)), &id);
        store->LearnSignature("192.0.2.9", 500 + k, 500 + k, id, rules);
    }
    EXPECT_EQ(answered("192.0.2.9", 500, 505), 4u);
    EXPECT_TRUE(store->FindBySignatureFor("192.0.2.9", 505, 505));
}

// A group of claims is one transaction in which each claim sees the ones before it.
TEST_P(CatalogueOnEitherDatabase, AGroupOfClaimsIsAppliedInOrder) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t a = 0;
    store->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), &a);
    LearningRules rules;
    rules.confirmations = 2;
    const std::vector<Claim> group = {
        {"192.0.2.1", "192.0.2.0/24", 5, 5, a, 1},
        {"192.0.2.2", "192.0.2.0/24", 5, 5, a, 2},
        {"198.51.100.1", "198.51.100.0/24", 5, 5, a, 3},
        {"198.51.100.1", "198.51.100.0/24", 6, 6, a, 4},
    };
    const std::vector<LearnOutcome> expected = {LearnOutcome::Claimed, LearnOutcome::Claimed,
                                                LearnOutcome::Confirmed, LearnOutcome::Claimed};
    EXPECT_EQ(store->LearnSignatures(group, rules), expected);
    EXPECT_TRUE(store->FindBySignature(5, 5));
    EXPECT_TRUE(store->FindBySignatureFor("198.51.100.1", 6, 6));
}

// Two servers on one catalogue taking agreeing claims at the same moment: each sees the other's,
// so the binding is confirmed.
TEST_P(CatalogueOnEitherDatabase, AgreeingClaimsTakenAtOnceConfirm) {
    const std::string location = backend_->NewLocation();
    auto first = OpenCatalogue(location, OpenMode::CreateIfMissing);
    auto second = OpenCatalogue(location, OpenMode::MustExist);
    constexpr uint32_t kSignatures = 20;
    std::vector<uint32_t> songs(kSignatures);
    for (uint32_t k = 0; k < kSignatures; ++k) {
        first->PutSong(MakeSong("/" + std::to_string(k), "S", 0, 0, WalkFingerprint(k + 1, 100)), &songs[k]);
    }
    LearningRules rules;
    rules.confirmations = 2;
    const auto claim = [&](CatalogueStore& store, const std::string& client) {
        for (uint32_t k = 0; k < kSignatures; ++k)
            store.LearnSignature(client, 1000 + k, 1000 + k, songs[k], rules);
    };
    std::thread one(claim, std::ref(*first), "192.0.2.1");
    std::thread two(claim, std::ref(*second), "198.51.100.1");
    one.join();
    two.join();
    size_t confirmed = 0;
    for (uint32_t sig = 1000; sig < 1000 + kSignatures; ++sig)
        confirmed += first->FindBySignature(sig, sig) ? 1 : 0;
    EXPECT_EQ(confirmed, kSignatures);
}

// Before serving, a catalogue is checked for every table and column the server uses: one that
// some other program altered is refused with what is missing, not on the first query.
TEST_P(CatalogueOnEitherDatabase, TheCheckBeforeServingFindsWhatIsMissing) {
    // What opening and checking have to say, whichever of the two finds it.
    const auto problem = [](const std::string& location) -> std::string {
        try {
            return OpenCatalogue(location, OpenMode::MustExist)->Check(kDefaultFullCheckBytes).damage;
        } catch (const CatalogueError& e) {
            return e.what();
        }
    };
    const struct {
        const char* alteration;
        const char* found;
    } cases[] = {
        {"ALTER TABLE songs DROP COLUMN comment", "column comment of table songs is missing"},
        {"DROP TABLE learned_claims", "table learned_claims is missing"},
        {"DELETE FROM counters", "the change counter is missing"},
    };
    for (const auto& c : cases) {
        const std::string location = backend_->NewLocation();
        OpenCatalogue(location, OpenMode::CreateIfMissing)
            ->PutSong(MakeSong("/a", "A", 1, 1, WalkFingerprint(1, 100)), nullptr);
        const CatalogueCheck sound =
            OpenCatalogue(location, OpenMode::MustExist)->Check(kDefaultFullCheckBytes);
        EXPECT_EQ(sound.damage, "");
        EXPECT_FALSE(sound.extent.empty());
        backend_->Alter(location, c.alteration);
        EXPECT_NE(problem(location).find(c.found), std::string::npos)
            << c.alteration << ": " << problem(location);
    }
}

// A server and an "add" are two programs on one catalogue: what one commits, the other sees,
// and the change counter tells the server to rebuild its matcher.
TEST_P(CatalogueOnEitherDatabase, ChangesAreSeenThroughAnotherConnection) {
    const std::string location = backend_->NewLocation();
    auto writer = OpenCatalogue(location, OpenMode::CreateIfMissing);
    auto reader = OpenCatalogue(location, OpenMode::MustExist);
    const int64_t before = reader->ChangeCounter();
    uint32_t id = 0;
    writer->PutSong(MakeSong("/m/new.mp3", "New", 5, 6, WalkFingerprint(4, 200)), &id);
    EXPECT_NE(reader->ChangeCounter(), before);
    EXPECT_EQ(reader->SongCount(), 1u);
    ASSERT_TRUE(reader->FindBySignature(5, 6));
    EXPECT_EQ(AllFingerprints(*reader).size(), 1u);
    EXPECT_EQ(ConfirmSignature(*reader, 7, 7, id), LearnOutcome::Confirmed);
    ASSERT_TRUE(writer->FindBySignature(7, 7));
    EXPECT_EQ(writer->FindBySignature(7, 7)->id, id);
}

// A put that fails part way leaves neither the song nor a moved counter behind, and the store
// goes on working.
TEST_P(CatalogueOnEitherDatabase, APutThatFailsLeavesNothingBehind) {
    const std::string location = backend_->NewLocation();
    auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
    store->PutSong(MakeSong("/m/kept.mp3", "Kept", 1, 2, {}), nullptr);
    backend_->RefuseFingerprints(location);
    const int64_t before = store->ChangeCounter();
    EXPECT_THROW(store->PutSong(MakeSong("/m/lost.mp3", "Lost", 3, 4, WalkFingerprint(1, 100)), nullptr),
                 CatalogueError);
    EXPECT_THROW(store->PutSong(MakeSong("/m/kept.mp3", "Changed", 5, 6, WalkFingerprint(1, 100)), nullptr),
                 CatalogueError);
    EXPECT_EQ(store->ChangeCounter(), before);
    EXPECT_EQ(store->SongCount(), 1u);
    EXPECT_FALSE(store->FindBySignature(3, 4));
    EXPECT_FALSE(store->FindBySignature(5, 6));
    ASSERT_TRUE(store->FindBySignature(1, 2)) << "the old signature of the song that failed to change stays";
    EXPECT_EQ(store->FindBySignature(1, 2)->title, "Kept");
    EXPECT_EQ(store->PutSong(MakeSong("/m/later.mp3", "Later", 7, 8, {}), nullptr), PutOutcome::Added);
    EXPECT_EQ(store->SongCount(), 2u);
}

// The server's workers share one store.
TEST_P(CatalogueOnEitherDatabase, ServesSeveralThreadsAtOnce) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    constexpr int kThreads = 4;
    constexpr int kSongs = 15;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < kSongs; ++k) {
                const uint32_t sig = static_cast<uint32_t>(t * 1000 + k + 1);
                uint32_t id = 0;
                try {
                    store->PutSong(
                        MakeSong("/m/" + std::to_string(sig), "S", sig, sig, WalkFingerprint(sig, 50)), &id);
                    const auto found = store->FindBySignature(sig, sig);
                    if (!found || found->id != id ||
                        ConfirmSignature(*store, sig, sig + 1, id) != LearnOutcome::Confirmed)
                        ++wrong;
                } catch (const CatalogueError&) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(store->SongCount(), static_cast<size_t>(kThreads * kSongs));
    EXPECT_EQ(AllFingerprints(*store).size(), static_cast<size_t>(kThreads * kSongs));
}

// The operator is told what is wrong with the database named, and no message shows a password.
TEST_P(CatalogueOnEitherDatabase, RefusesDatabasesThatAreNotCatalogues) {
    const std::string newer = backend_->NewLocation();
    OpenCatalogue(newer, OpenMode::CreateIfMissing);
    backend_->SetSchemaVersion(newer, 99);
    const std::string empty = backend_->EmptyDatabase();
    struct Case {
        std::string location;
        OpenMode mode;
        const char* message;
    } cases[] = {
        {empty, OpenMode::MustExist, "empty database"},
        {backend_->ForeignDatabase(), OpenMode::CreateIfMissing, "some other program"},
        {newer, OpenMode::MustExist, "newer than this server"},
        {newer, OpenMode::CreateIfMissing, "newer than this server"},
    };
    for (const auto& c : cases) {
        try {
            OpenCatalogue(c.location, c.mode);
            ADD_FAILURE() << ShownLocation(c.location) << " was opened";
        } catch (const CatalogueError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            for (const std::string& secret : LocationSecrets(c.location)) {
                EXPECT_EQ(message.find(secret), std::string::npos) << "password shown: " << message;
            }
        }
    }
}

// What the owner does to a catalogue: list its songs, find one by its path, remove songs with all
// that hangs on them (each removal a change that a server sees), and read its statistics.
TEST_P(CatalogueOnEitherDatabase, ListsFindsAndRemovesSongs) {
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    uint32_t a = 0, b = 0;
    store->PutSong(MakeSong("/m/a.mp3", "A", 0x11, 0x22, WalkFingerprint(1, 300)), &a);
    store->PutSong(MakeSong("/m/b.mp3", "B", 0x33, 0x44, WalkFingerprint(2, 200)), &b);
    ASSERT_EQ(ConfirmSignature(*store, 0x55, 0x66, a), LearnOutcome::Confirmed);

    const auto listed = store->ListSongs();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].fields.id, a);
    EXPECT_EQ(listed[0].fields.title, "A");
    EXPECT_EQ(listed[0].fields.path, "/m/a.mp3");
    EXPECT_EQ(listed[0].words, 300u);
    EXPECT_EQ(listed[1].words, 200u);
    EXPECT_EQ(store->SongOfPath("/m/b.mp3"), b);
    EXPECT_FALSE(store->SongOfPath("/m/c.mp3"));
    CatalogueStats stats = store->Stats();
    EXPECT_EQ(stats.songs, 2);
    EXPECT_EQ(stats.fingerprints, 2);
    EXPECT_EQ(stats.fingerprintWords, 500);
    EXPECT_EQ(stats.ingestedSignatures, 2);
    EXPECT_EQ(stats.confirmedSignatures, 1);
    // ConfirmSignature: one claim from each of the networks it takes.
    const auto confirming = static_cast<int64_t>(LearningRules().confirmations);
    EXPECT_EQ(stats.claims, confirming);
    EXPECT_EQ(stats.claimingClients, confirming);
    EXPECT_EQ(stats.changes, store->ChangeCounter());

    const int64_t before = store->ChangeCounter();
    EXPECT_TRUE(store->RemoveSong(a));
    EXPECT_NE(store->ChangeCounter(), before) << "a running server must rebuild without the song";
    EXPECT_FALSE(store->RemoveSong(a));
    EXPECT_FALSE(store->FindBySignature(0x11, 0x22));
    EXPECT_FALSE(store->FindBySignature(0x55, 0x66)) << "learned signatures go with their song";
    EXPECT_EQ(AllFingerprints(*store).size(), 1u);
    stats = store->Stats();
    EXPECT_EQ(stats.songs, 1);
    EXPECT_EQ(stats.claims, 0);
    EXPECT_EQ(stats.confirmedSignatures, 0);
    EXPECT_EQ(DigestOfRows(*store), store->State().digest) << "the digest follows the removal";

    // The same song under a new path takes the path; nothing is added.
    SongInput moved = MakeSong("/n/b.mp3", "B again", 0x33, 0x44, WalkFingerprint(2, 200));
    moved.sameAs = b;
    uint32_t id = 0;
    EXPECT_EQ(store->PutSong(moved, &id), PutOutcome::Updated);
    EXPECT_EQ(id, b);
    EXPECT_EQ(store->SongCount(), 1u);
    EXPECT_EQ(store->SongOfPath("/n/b.mp3"), b);
    EXPECT_FALSE(store->SongOfPath("/m/b.mp3"));
    EXPECT_EQ(store->GetSong(b)->title, "B again");
}

// A folder added again under another path (copied or moved: the same bytes), and a file whose
// tags alone changed (the same audio), update their songs; a different recording of the same
// title stays a song of its own. Read by several workers at once.
TEST_P(CatalogueOnEitherDatabase, AFolderAddedAgainElsewhereDoesNotDoubleItsSongs) {
    if (!testkit::HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
    TempFolder dir;
    std::filesystem::create_directories(dir.File("music"));
    for (unsigned k = 0; k < 3; ++k) {
        const std::string wav = dir.File("song" + std::to_string(k) + ".wav");
        ASSERT_EQ(testkit::MakeMusic(wav, k + 1, 40).exitCode, 0);
        ASSERT_EQ(testkit::Encode(wav, dir.File("music/song" + std::to_string(k) + ".ogg"),
                                  {"-c:a", "libvorbis", "-metadata", "title=Song"})
                      .exitCode,
                  0);
    }
    auto store = OpenCatalogue(backend_->NewLocation(), OpenMode::CreateIfMissing);
    std::ostringstream progress;
    IngestOptions options;
    options.jobs = 3;
    EXPECT_EQ(IngestFiles(*store, {dir.File("music")}, options, progress).added, 3u) << progress.str();

    std::filesystem::copy(dir.File("music"), dir.File("copy"));
    IngestSummary again = IngestFiles(*store, {dir.File("copy")}, options, progress);
    EXPECT_EQ(again.updated, 3u) << progress.str();
    EXPECT_EQ(store->SongCount(), 3u);
    EXPECT_TRUE(store->SongOfPath(dir.File("copy/song1.ogg")));

    // The same audio with another title tag; another recording with the same title.
    std::filesystem::create_directories(dir.File("retagged"));
    ASSERT_EQ(testkit::Encode(dir.File("music/song0.ogg"), dir.File("retagged/song0.ogg"),
                              {"-c:a", "copy", "-metadata:s:a:0", "title=Renamed"})
                  .exitCode,
              0);
    ASSERT_EQ(testkit::MakeMusic(dir.File("other.wav"), 99, 40).exitCode, 0);
    ASSERT_EQ(testkit::Encode(dir.File("other.wav"), dir.File("retagged/other.ogg"),
                              {"-c:a", "libvorbis", "-metadata", "title=Song"})
                  .exitCode,
              0);
    const IngestSummary retagged = IngestFiles(*store, {dir.File("retagged")}, options, progress);
    EXPECT_EQ(retagged.updated, 1u) << progress.str();
    EXPECT_EQ(retagged.added, 1u) << progress.str();
    EXPECT_EQ(store->SongCount(), 4u);
    const auto renamed = store->SongOfPath(dir.File("retagged/song0.ogg"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(store->GetSong(*renamed)->title, "Renamed");
}

INSTANTIATE_TEST_SUITE_P(Databases, CatalogueOnEitherDatabase, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace lumoreco::server
