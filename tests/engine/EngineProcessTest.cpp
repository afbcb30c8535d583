/*
 * Runs the library's engine call against a scripted engine and checks what reaches the engine,
 * what comes back into the caller's records and which failures stop the run. Each test fills
 * records with recognisable values, sets a script for the engine, makes the call and compares the
 * records with a copy taken before. The exchange file and the run log lie in the fixture's
 * temporary folder, so a test can also read what was written and how the engine was started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ScriptedEngine.h"
#include "engine/EngineProcess.h"
#include "testkit/Files.h"
#include "testkit/TempFolder.h"

using lumoreco::RunFingerprintEngine;
using lumoreco::testkit::ReadBytes;
using lumoreco::testkit::ScopedScript;
using lumoreco::testkit::ScriptedFingerprint;
using lumoreco::testkit::TempFolder;

namespace {

// The exchange file is a count of 4 bytes and then records of this size. A record has 2720 bytes,
// so two of them make the 4 + 2 * 2720 = 5444 bytes checked below.
constexpr uint32_t kRecordBytes = sizeof(RECO_ITEM);

// The fingerprint a record carries before the run, unlike anything the engine writes.
std::vector<uint32_t> OldFingerprint(uint32_t record) {
    std::vector<uint32_t> words(256);
    // The top byte tells the record and the low part the word: word 5 of record 1 is 0x02000005. A
    // fingerprint put in the wrong record or shifted by a word therefore shows.
    for (uint32_t w = 0; w < 256; ++w) words[w] = 0x01000000u * (record + 1) + w;
    return words;
}

std::vector<uint32_t> Fingerprint(const RECO_ITEM& item) {
    return std::vector<uint32_t>(item.fingerprint, item.fingerprint + 256);
}

// Records as a driver leaves them before the fingerprint query: every field group filled.
std::vector<RECO_ITEM> MakeItems(uint32_t count) {
    std::vector<RECO_ITEM> items(count);
    for (uint32_t i = 0; i < count; ++i) {
        RECO_ITEM& it = items[i];
        std::snprintf(it.szPath, sizeof it.szPath, "/music/song %u.mp3", i);
        std::snprintf(it.tagTexts.szTitle, sizeof it.tagTexts.szTitle, "Title %u", i);
        std::snprintf(it.szAnswerField4, sizeof it.szAnswerField4, "f4-%u", i);
        it.lAnswerId = static_cast<int32_t>(100 + i);
        it.dwSig1 = 0xA0 + i;
        it.dwSig2 = 0xB0 + i;
        it.nStatus = RECO_STATUS_RETRY;
        it.nTagValueA = 200;
        it.nTagValueB = 128;
        const std::vector<uint32_t> old = OldFingerprint(i);
        std::memcpy(it.fingerprint, old.data(), sizeof it.fingerprint);
    }
    return items;
}

// Resolves links in the folder's path, because the run log is compared with this as text. When the
// file can't be resolved the plain path is returned, and the comparison then reports it.
std::string ScriptedEnginePath() {
    char resolved[PATH_MAX];
    const std::string path = std::string(LUMORECO_TEST_BIN_DIR) + "/recoEngine.exe";
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

// Everything but the fingerprint is as before.
void ExpectOnlyFingerprintsChanged(const std::vector<RECO_ITEM>& before,
                                   const std::vector<RECO_ITEM>& after) {
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        RECO_ITEM a = before[i], b = after[i];
        // With the fingerprints blanked on both sides, comparing whole records covers the
        // remaining fields without naming them.
        std::memset(a.fingerprint, 0, sizeof a.fingerprint);
        std::memset(b.fingerprint, 0, sizeof b.fingerprint);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "record " << i;
    }
}

// Each test gets a new object and so a new folder: the run log starts empty, and the number of
// runs is that of the test alone.
class EngineProcess : public ::testing::Test {
protected:
    std::string ExchangePath() const { return folder_.File("fp3"); }
    std::string RunLog() const { return folder_.File("runs.log"); }
    std::vector<std::vector<std::string>> Runs() const { return lumoreco::testkit::ReadRuns(RunLog()); }

    TempFolder folder_;
};

}  // namespace

TEST_F(EngineProcess, EngineBesideTheProgramFillsTheFingerprintsAndNothingElse) {
    ScopedScript script("scribble", RunLog());
    std::vector<RECO_ITEM> items = MakeItems(3);
    const std::vector<RECO_ITEM> before = items;

    ASSERT_TRUE(RunFingerprintEngine(ExchangePath().c_str(), items.data(), 3));

    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Fingerprint(items[i]), ScriptedFingerprint(items[i].szPath));
    ExpectOnlyFingerprintsChanged(before, items);
    // Started directly, with the exchange file as its one argument.
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0], (std::vector<std::string>{ScriptedEnginePath(), ExchangePath()}));
    // The file stays, as the engine left it.
    EXPECT_EQ(ReadBytes(ExchangePath()).size(), 4 + 3 * kRecordBytes);
}

TEST_F(EngineProcess, ExchangeFileHoldsTheCountAndTheRecordsAsTheyStand) {
    ScopedScript script("untouched", RunLog());
    std::vector<RECO_ITEM> items = MakeItems(2);
    const std::vector<RECO_ITEM> before = items;

    ASSERT_TRUE(RunFingerprintEngine(ExchangePath().c_str(), items.data(), 2));

    const std::vector<unsigned char> file = ReadBytes(ExchangePath());
    ASSERT_EQ(file.size(), 5444u);
    // The count is stored with its lowest byte first.
    EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 4),
              (std::vector<unsigned char>{2, 0, 0, 0}));
    EXPECT_EQ(std::memcmp(file.data() + 4, before.data(), 2 * kRecordBytes), 0);
    // An engine that leaves the file alone hands back the fingerprints it was given.
    for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(Fingerprint(items[i]), OldFingerprint(i));
}

TEST_F(EngineProcess, CountZeroStillRunsTheEngine) {
    ScopedScript script("untouched", RunLog());
    // A real record is passed although the count is 0, since null records are refused. Nothing is
    // assigned to it, so the zeros checked at the end are those it was created with.
    RECO_ITEM item;
    ASSERT_TRUE(RunFingerprintEngine(ExchangePath().c_str(), &item, 0));
    EXPECT_EQ(ReadBytes(ExchangePath()), (std::vector<unsigned char>{0, 0, 0, 0}));
    EXPECT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Fingerprint(item), std::vector<uint32_t>(256, 0));
}

// What the engine's run achieved is judged by the file it leaves. Each case runs two records.
// The count read back decides how many records are taken, but never more than the two the call
// has: a larger count (up to 0xFFFFFFFF) takes both, a smaller one leaves the rest as they were,
// and neither is a failure.
TEST_F(EngineProcess, FileLeftByTheEngineDecidesTheOutcome) {
    // Where a record's fingerprint should come from after the call: the engine, the caller's old
    // words, zeros, or the engine's first half followed by zeros.
    enum Want { kNew, kOld, kZero, kHalfNew };
    struct Case {
        const char* script;
        bool ok;
        Want first, second;
    };
    // Cuts the file 512 bytes into the second record's fingerprint, after 128 of its 256 words.
    const std::string cutInSecondFingerprint =
        "truncate=" + std::to_string(4 + kRecordBytes + offsetof(RECO_ITEM, fingerprint) + 512);
    // The exit code and a crash don't decide: "exit=1" still delivers new words. The call fails
    // when the file is gone or shorter than its count of 4 bytes. Records that the count promises
    // but the file lacks are read as zeros: "truncate=4" leaves the count of two and no record, so
    // both fingerprints become zero. With "count=0" no record is taken and both stay old.
    const Case cases[] = {
        {"fill", true, kNew, kNew},
        {"exit=1", true, kNew, kNew},
        {"untouched exit=3", true, kOld, kOld},
        {"crash", true, kOld, kOld},
        {"delete", false, kOld, kOld},
        {"truncate=3", false, kOld, kOld},
        {"truncate=0", false, kOld, kOld},
        {"truncate=4", true, kZero, kZero},
        {cutInSecondFingerprint.c_str(), true, kNew, kHalfNew},
        {"count=1", true, kNew, kOld},
        {"count=0", true, kOld, kOld},
        {"count=3", true, kNew, kNew},
        {"count=0xFFFFFFFF", true, kNew, kNew},
        {"count=0xFFFFFFFF truncate=4", true, kZero, kZero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Lives for one round, so each case runs under its own script.
        ScopedScript script(c.script);
        std::vector<RECO_ITEM> items = MakeItems(2);
        const std::vector<RECO_ITEM> before = items;

        EXPECT_EQ(RunFingerprintEngine(ExchangePath().c_str(), items.data(), 2), c.ok);

        const Want wants[] = {c.first, c.second};
        for (uint32_t i = 0; i < 2; ++i) {
            std::vector<uint32_t> expected;
            switch (wants[i]) {
                case kNew:
                    expected = ScriptedFingerprint(items[i].szPath);
                    break;
                case kOld:
                    expected = OldFingerprint(i);
                    break;
                case kZero:
                    expected.assign(256, 0);
                    break;
                case kHalfNew:
                    expected = ScriptedFingerprint(items[i].szPath);
                    std::fill(expected.begin() + 128, expected.end(), 0);
                    break;
            }
            EXPECT_EQ(Fingerprint(items[i]), expected) << "record " << i;
        }
        ExpectOnlyFingerprintsChanged(before, items);
    }
}

TEST_F(EngineProcess, ExchangePathIsPassedVerbatim) {
    ScopedScript script("fill", RunLog());
    // A shell would split this name at the blanks and the semicolon, drop the quotes and run the
    // touch command. Passed as a single argument it arrives unchanged.
    const std::string path = folder_.File("fp \"quoted\" $(touch pwned) 'x' ; y");
    std::vector<RECO_ITEM> items = MakeItems(1);
    ASSERT_TRUE(RunFingerprintEngine(path.c_str(), items.data(), 1));
    EXPECT_EQ(Fingerprint(items[0]), ScriptedFingerprint(items[0].szPath));
    ASSERT_EQ(Runs().size(), 1u);
    EXPECT_EQ(Runs()[0].at(1), path);
    // The name is relative, so this looks in the working folder, where a shell started by the call
    // would have made the file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// None of these reaches the engine, and the caller's records stay as they were.
TEST_F(EngineProcess, NoEngineRunWhenTheExchangeFileCannotBeWritten) {
    ScopedScript script("fill", RunLog());
    const std::string target = folder_.Write("target", {'k', 'e', 'e', 'p'});
    const std::string link = folder_.File("fp-link");
    // The link leads to a file that could be written, so this case fails only if the link itself
    // is refused.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string missingFolder = folder_.File("no-such-folder/fp0");

    struct Case {
        const char* what;
        const char* path;
        bool withItems;
    };
    // Opening /dev/full works and writing to it reports a full disk, so that case gets past the
    // open and fails later than the missing folder does.
    const Case cases[] = {
        {"null path", nullptr, true},
        {"null records", ExchangePath().c_str(), false},
        {"folder missing", missingFolder.c_str(), true},
        {"symbolic link at the exchange path", link.c_str(), true},
        {"disk full", "/dev/full", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<RECO_ITEM> items = MakeItems(2);
        const std::vector<RECO_ITEM> before = items;
        EXPECT_FALSE(RunFingerprintEngine(c.path, c.withItems ? items.data() : nullptr, 2));
        EXPECT_EQ(std::memcmp(items.data(), before.data(), 2 * kRecordBytes), 0);
    }
    EXPECT_TRUE(Runs().empty());
    EXPECT_FALSE(std::filesystem::exists(ExchangePath()));
    // Nothing was written through the link.
    EXPECT_EQ(ReadBytes(target), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}
