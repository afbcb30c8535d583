/*
 * Exercises the SQLite-backed fingerprint store: entries are put, found, refreshed and removed
 * through a store on a temporary path, and a second opening shows that they reached the disk.
 * EntryMatches is checked apart from the database, as a comparison of an entry with a file's
 * current facts and signature. The remaining tests cover files that Open refuses and the default
 * path taken from the environment.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "FingerprintStore.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

using testkit::TempFolder;

// The values fill their fields: the time needs 64 bits and both signature words have the top bit
// set, so a narrowed or sign-extended column would show.
StoredFingerprint SampleEntry(const std::string& path) {
    StoredFingerprint e;
    e.facts = {path, 4096, 1700000000123456789LL};
    e.sig1 = 0xDEADBEEF;
    e.sig2 = 0x80000001;
    e.answerId = 42;
    // The product wraps modulo 2^32 (0x9E3779B9, then 0x3C6EF372), and the odd factor makes the
    // words all different, so a lost or swapped word is noticed.
    for (size_t i = 0; i < e.fingerprint.size(); ++i)
        e.fingerprint[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    return e;
}

TEST(FingerprintStore, KeepsEntriesAcrossReopeningInAFolderItCreates) {
    TempFolder dir;
    const std::string path = dir.File("nested/folder/store.sqlite");
    std::string error;
    StoredFingerprint e = SampleEntry("/music/a.mp3");
    {
        auto store = FingerprintStore::Open(path, error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->Put(e));
        e.answerId = 43;  // a later Put replaces the entry
        ASSERT_TRUE(store->Put(e));
    }
    auto store = FingerprintStore::Open(path, error);
    ASSERT_TRUE(store) << error;
    auto found = store->Find("/music/a.mp3");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->facts.size, e.facts.size);
    EXPECT_EQ(found->facts.mtimeNs, e.facts.mtimeNs);
    EXPECT_EQ(found->sig1, e.sig1);
    EXPECT_EQ(found->sig2, e.sig2);
    EXPECT_EQ(found->answerId, 43);
    EXPECT_EQ(found->fingerprint, e.fingerprint);
    EXPECT_FALSE(store->Find("/music/b.mp3"));

    // Refresh replaces size and time (4096 becomes 5000) but keeps the fingerprint, since new tags
    // leave the audio as it was.
    ASSERT_TRUE(store->Refresh({"/music/a.mp3", 5000, 7}));
    found = store->Find("/music/a.mp3");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->facts.size, 5000);
    EXPECT_EQ(found->facts.mtimeNs, 7);
    EXPECT_EQ(found->sig1, 0u);  // the signature after a tag write is not known
    EXPECT_EQ(found->fingerprint, e.fingerprint);

    ASSERT_TRUE(store->Remove("/music/a.mp3"));
    EXPECT_FALSE(store->Find("/music/a.mp3"));
}

// Size and time must both be equal. Signatures count only when both sides know theirs, with 0, 0
// meaning unknown: a stored 0x80000001 against 0x80000002 is stale, against 0, 0 it is not.
TEST(FingerprintStore, AnEntryIsStaleOnceTheFileChanged) {
    StoredFingerprint e = SampleEntry("/m/a.mp3");
    const struct {
        const char* what;
        FileFacts now;
        uint32_t sig1, sig2;
        bool matches;
    } cases[] = {
        {"unchanged, signature not known now", e.facts, 0, 0, true},
        {"unchanged, same signature", e.facts, e.sig1, e.sig2, true},
        {"size changed", {e.facts.absolutePath, e.facts.size + 1, e.facts.mtimeNs}, 0, 0, false},
        {"touched", {e.facts.absolutePath, e.facts.size, e.facts.mtimeNs + 1}, 0, 0, false},
        {"other signature", e.facts, e.sig1, e.sig2 + 1, false},
    };
    for (const auto& c : cases) EXPECT_EQ(EntryMatches(e, c.now, c.sig1, c.sig2), c.matches) << c.what;

    // The other direction: here the stored signature is the unknown one, so 1, 2 cannot contradict
    // it.
    StoredFingerprint unknownSig = e;
    unknownSig.sig1 = unknownSig.sig2 = 0;
    EXPECT_TRUE(EntryMatches(unknownSig, e.facts, 1, 2));
}

TEST(FingerprintStore, RefusesFilesThatAreNotOurStore) {
    TempFolder dir;
    ASSERT_TRUE(testkit::WriteFile(dir.File("text.sqlite"), std::string(4096, 'x')));
    // A valid database holding someone else's table, to reach a different refusal from that of the
    // text file, which is not SQLite at all.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.File("other.sqlite")).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs(id INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    EXPECT_FALSE(FingerprintStore::Open(dir.File("text.sqlite"), error));
    EXPECT_NE(error.find("not a fingerprint store"), std::string::npos) << error;
    EXPECT_FALSE(FingerprintStore::Open(dir.File("other.sqlite"), error));
    EXPECT_NE(error.find("not a lumoreco fingerprint store"), std::string::npos) << error;
    // The foreign database is left as it was.
    EXPECT_EQ(testkit::ReadFile(dir.File("text.sqlite")), std::string(4096, 'x'));
}

// A relative XDG_DATA_HOME is treated as if it were unset. With neither variable there is no
// default, and the path is empty.
TEST(FingerprintStore, DefaultPathFollowsXdgDataHomeElseHome) {
    testkit::ScopedVariable xdg("XDG_DATA_HOME"), home("HOME");
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    EXPECT_EQ(DefaultStorePath(), "/data/lumoreco/fingerprints.sqlite");
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(DefaultStorePath(), "/home/u/.local/share/lumoreco/fingerprints.sqlite");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefaultStorePath(), "/home/u/.local/share/lumoreco/fingerprints.sqlite");
    ::unsetenv("HOME");
    EXPECT_EQ(DefaultStorePath(), "");
}

}  // namespace
}  // namespace lumoreco::cli
