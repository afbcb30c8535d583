// identify and recheck against a scripted recogniser: what reaches the library, the store, the
// output and the exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "CliTestSupport.h"
#include "ExitCodes.h"
#include "FileFacts.h"
#include "FingerprintStore.h"
#include "ToolCommands.h"
#include "common/WireFormat.h"
#include "testkit/Audio.h"
#include "testkit/ChildProcess.h"
#include "testkit/Environment.h"
#include "testkit/Files.h"
#include "testkit/Lines.h"
#include "testkit/TempFolder.h"

namespace lumoreco::cli {
namespace {

using testkit::TempFolder;

struct Song {
    std::string title, artist, album;
};

// Knows some files by signature and some by fingerprint. A file's fingerprint and signature are
// made from its bytes, so a changed file has new ones and an old fingerprint no longer matches.
class ScriptedRecognizer : public Recognizer {
public:
    // Both maps go by path, not by content: a rewritten file keeps its song until the test erases
    // it, and only its fingerprint and signature change.
    std::map<std::string, Song> bySignature;
    std::map<std::string, Song> byFingerprint;
    bool reachable = true;
    bool engineFails = false;
    bool emptyAnswer = false;          // the fingerprint query's answer comes back without a byte
    size_t maxLines = SIZE_MAX;        // a batch of more files is refused with 413, as a server would
    bool busy = false;                 // every request is refused with 503
    int lastError = 0;                 // what the request manager says of the last request
    std::set<std::string> unreadable;  // files the engine cannot decode
    CallStatus engineFailure = CallStatus::kEngineFailed;  // how a failing engine run is reported

    std::string server;
    std::array<std::string, 3> info;
    // Each batch is recorded before it can be refused, so tests that count them count refused ones
    // as well.
    std::vector<std::vector<std::string>> batches;
    // One question about a single file. The fingerprint is the one handed in, copied before an
    // engine run replaces it.
    struct FpCall {
        std::string path;
        bool runEngine;
        Fingerprint sent;
    };
    std::vector<FpCall> fpCalls;
    std::vector<std::vector<std::string>> storedCalls;  // the lists asked about by stored fingerprints
    // A batch counts one run however many files it leaves open, and counts it even when the engine
    // then fails; an engine run on a single file counts only if it works.
    int engineRuns = 0;

    // A hash over the bytes, spread over all elements. Equal bytes give equal fingerprints, so a
    // test can work out what should have been sent or stored; it has to do so before the file is
    // rewritten if it wants the old one.
    static Fingerprint FingerprintOf(const std::string& path) {
        std::string bytes = testkit::ReadFile(path);
        Fingerprint fp{};
        uint32_t h = 2166136261u;
        for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        // Element 0 is the hash itself. The factor is odd, so its products differ modulo 2^32 for
        // every index and no two elements are equal.
        for (size_t i = 0; i < fp.size(); ++i) fp[i] = h ^ static_cast<uint32_t>(i * 2654435761u);
        return fp;
    }

    // The library asks about the list in one query; here each file goes to RecognizeByFingerprint.
    CallStatus RecognizeByStoredFingerprints(const std::vector<std::string>& paths,
                                             std::vector<Fingerprint>& fingerprints,
                                             std::vector<RECO_SONG_INFO>& infos,
                                             std::vector<FileReport>& reports) override {
        // Only the list is noted here. The base class then asks file by file, so each file of the
        // list shows in fpCalls too.
        storedCalls.push_back(paths);
        return Recognizer::RecognizeByStoredFingerprints(paths, fingerprints, infos, reports);
    }

    void SetInfo(const std::string& s, const std::array<std::string, 3>& i) override {
        server = s;
        info = i;
    }

    // Plays a batch in two steps: signatures for every file, then one engine run for those still
    // open. The outputs are set per index as the steps go, so an early return leaves the signature
    // matches in place and the other files without a match.
    CallStatus RecognizeBatch(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                              std::vector<RECO_RESULT>& results, std::vector<FileReport>& reports) override {
        batches.push_back(paths);
        infos.assign(paths.size(), RECO_SONG_INFO{});
        results.assign(paths.size(), RECO_RESULT{});
        reports.assign(paths.size(), FileReport{});
        lastError = reachable ? 0 : 5;
        if (reachable && (busy || paths.size() > maxLines)) {
            // The library runs the engine after a refused signature query, and is refused again.
            ++engineRuns;
            // The HTTP status plus 1000: the tool has to print 503 or 413 from it. A busy server
            // refuses small batches too, so that comes first.
            lastError = busy ? 1503 : 1413;
            sent_ = false;
            return CallStatus::kNotSent;
        }
        bool anyOpen = false;
        for (size_t k = 0; k < paths.size(); ++k) {
            Fingerprint fp = FingerprintOf(paths[k]);
            results[k].dwSig1 = fp[0] | 1;
            results[k].dwSig2 = fp[1];
            auto sig = bySignature.find(paths[k]);
            if (reachable && sig != bySignature.end()) {
                Fill(infos[k], sig->second);
                results[k].nOutcome = 1;
                // Answers by signature count from 100 and those by fingerprint from 200, plus the
                // place in the batch, so in a small batch the id tells which step gave it.
                results[k].lAnswerId = 100 + static_cast<int>(k);
                reports[k].state = FileState::kFound;
            } else {
                anyOpen = true;
            }
        }
        sent_ = reachable;
        if (!anyOpen) return reachable ? CallStatus::kOk : CallStatus::kNotSent;
        ++engineRuns;
        // The open files keep the default report they were given above; the signature matches are
        // already filled in and stand.
        if (engineFails) return engineFailure;
        for (size_t k = 0; k < paths.size(); ++k) {
            // At this point an outcome of 1 can only be a signature match. The value is set again
            // below for files without one, but only after their own turn has passed this check.
            if (results[k].nOutcome == 1) continue;
            auto song = byFingerprint.find(paths[k]);
            // Decoding happens on this machine, so an unreadable file is unreadable whether or not
            // the server answers. A signature match has already been skipped and stays found.
            if (unreadable.count(paths[k]) != 0) {
                results[k].nOutcome = 1;
                reports[k].state = FileState::kUnreadable;
            } else if (reachable && !emptyAnswer && song != byFingerprint.end()) {
                Fill(infos[k], song->second);
                Fingerprint fp = FingerprintOf(paths[k]);
                std::copy(fp.begin(), fp.end(), results[k].fingerprint);
                results[k].nOutcome = 2;
                results[k].lAnswerId = 200 + static_cast<int>(k);
                reports[k].state = FileState::kFound;
                // 0.875 is exact in binary: the JSON shows it whole, the table rounds it to 0.88.
                reports[k].score = 0.875;
                reports[k].settledBy = "fingerprint";
            } else {
                results[k].nOutcome = 1;
                // Not found needs an answer that says so. No connection or an empty answer proves
                // nothing about the file, so it failed.
                reports[k].state = reachable && !emptyAnswer ? FileState::kNotFound : FileState::kFailed;
            }
        }
        // An empty answer still means that the request went out, which sets it apart from a server
        // that was not reached.
        sent_ = reachable;
        return !reachable ? CallStatus::kNotSent : emptyAnswer ? CallStatus::kNoAnswer : CallStatus::kOk;
    }

    // Asks about one file, with the caller's fingerprint or, with runEngine, with a fresh one that
    // replaces the caller's. A fingerprint that no longer fits the file's bytes is answered as not
    // found.
    CallStatus RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& out, Fingerprint& fp,
                                      bool runEngine, FileReport& report) override {
        fpCalls.push_back({path, runEngine, fp});
        lastError = !reachable ? 5 : busy ? 1503 : 0;
        // Refused before the engine part, so a busy server adds no engine run here, unlike in a
        // batch.
        if (reachable && busy) {
            sent_ = false;
            return CallStatus::kNotSent;
        }
        if (runEngine) {
            if (engineFails) return CallStatus::kEngineFailed;
            ++engineRuns;
            fp = FingerprintOf(path);
        }
        sent_ = reachable;
        if (!reachable) return CallStatus::kNotSent;
        if (emptyAnswer) return CallStatus::kNoAnswer;
        auto song = byFingerprint.find(path);
        // An entry for the path is not enough: the fingerprint must also be that of the bytes as
        // they are now, or a stale one would pass unnoticed.
        out.bFound = song != byFingerprint.end() && fp == FingerprintOf(path);
        if (out.bFound) Fill(out, song->second);
        report.state = out.bFound ? FileState::kFound : FileState::kNotFound;
        return CallStatus::kOk;
    }

    TransportStats Stats() override { return {12, emptyAnswer ? 0 : 34, sent_}; }

private:
    static void Fill(RECO_SONG_INFO& i, const Song& s) {
        i.strTitle = s.title;
        i.strArtist = s.artist;
        i.strAlbum = s.album;
        i.bFound = true;
    }
    bool sent_ = false;
};

// One file for each way to settle: a by signature, b by fingerprint, c by neither. The scripted
// recogniser, the store and the streams live for one test, so runs within a test build on each
// other while tests do not.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"})
            ASSERT_TRUE(testkit::WriteFile(dir_.File(name), name));
        a_ = dir_.File("a.mp3");
        b_ = dir_.File("b.mp3");
        c_ = dir_.File("c.mp3");
        rec_.bySignature[a_] = {"Song A", "Artist A", "Album A"};
        rec_.byFingerprint[b_] = {"Song B", "Artist B", "Album B"};
        // The store lies inside the folder that the tests search, in a subfolder that does not
        // exist before the first run; its file is no music file and must not turn up among the
        // results.
        store_ = dir_.File("store/fingerprints.sqlite");
    }

    // The arguments must begin with the command: the usual server and store go in right behind it,
    // ahead of the test's own options, so that a test can name another --server or --store later
    // in the line and have that one count.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin() + 1, {"--server", "127.0.0.1:9", "--store", store_});
        // The texts are those of the last run only. What the recogniser recorded adds up over
        // runs, so a test that counts clears it first.
        out_.str("");
        err_.str("");
        Console console{out_, err_, false};
        return RunCommandLine(args, rec_, console, [this] { return rec_.lastError; });
    }

    // Opens the store anew and looks the file up by its absolute path, so it sees what the run
    // left on disk. Nothing comes back if the store does not open, the file cannot be examined or
    // it has no entry.
    std::optional<StoredFingerprint> Stored(const std::string& path) {
        std::string error;
        auto store = FingerprintStore::Open(store_, error);
        FileFacts facts;
        if (!store || !ReadFileFacts(path, facts)) return std::nullopt;
        return store->Find(facts.absolutePath);
    }

    TempFolder dir_;
    std::string a_, b_, c_, store_;
    ScriptedRecognizer rec_;
    std::ostringstream out_, err_;
};

// Finds the row by the path at the start of the line. The lines about tags are indented and do not
// match; a path too long for its column is cut at the front and would not either. Without a row
// the text is empty, so a search in it fails.
std::string RowOf(const std::string& table, const std::string& path) {
    for (const std::string& line : testkit::SplitLines(table)) {
        if (line.rfind(path, 0) == 0) return line;
    }
    return {};
}

TEST_F(CommandsTest, IdentifyPrintsTheTableAndKeepsFingerprintMatches) {
    ASSERT_EQ(Run({"identify", "--info", "x,y,z", dir_.Path()}), kExitOk) << err_.str();
    EXPECT_EQ(rec_.server, "http://127.0.0.1:9/");
    EXPECT_EQ(rec_.info, (std::array<std::string, 3>{"x", "y", "z"}));
    ASSERT_EQ(rec_.batches.size(), 1u);
    EXPECT_EQ(rec_.batches[0], (std::vector<std::string>{a_, b_, c_}));

    const std::string table = out_.str();
    EXPECT_NE(RowOf(table, a_).find("Song A"), std::string::npos);
    EXPECT_NE(RowOf(table, a_).find("signature"), std::string::npos);
    EXPECT_NE(RowOf(table, b_).find("Artist B"), std::string::npos);
    EXPECT_NE(RowOf(table, b_).find("fingerprint"), std::string::npos);
    EXPECT_NE(RowOf(table, c_).find("not found"), std::string::npos);
    EXPECT_NE(err_.str().find("3 files: 1 by signature, 1 by fingerprint, 1 not found"), std::string::npos);

    auto entry = Stored(b_);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fingerprint, ScriptedRecognizer::FingerprintOf(b_));
    // 200 for the fingerprint step plus 1 for the second place in the batch.
    EXPECT_EQ(entry->answerId, 201);
    // Only a match by fingerprint is stored: a was settled without one, and c has no match to
    // keep.
    EXPECT_FALSE(Stored(a_));
    EXPECT_FALSE(Stored(c_));
}

TEST_F(CommandsTest, IdentifyWorksInBatchesInPathOrder) {
    for (const char* name : {"d.mp3", "e.mp3"}) ASSERT_TRUE(testkit::WriteFile(dir_.File(name), name));
    // e.mp3 is named first and lies in the folder as well. It is asked about once and in its
    // sorted place: five files in batches of two, two and one.
    ASSERT_EQ(Run({"identify", "--batch", "2", dir_.File("e.mp3"), dir_.Path()}), kExitOk);
    ASSERT_EQ(rec_.batches.size(), 3u);
    EXPECT_EQ(rec_.batches[0], (std::vector<std::string>{a_, b_}));
    EXPECT_EQ(rec_.batches[2], (std::vector<std::string>{dir_.File("e.mp3")}));
}

TEST_F(CommandsTest, JsonGivesOneObjectPerFileAndTheFingerprintOnRequest) {
    ASSERT_EQ(Run({"identify", "--json", "--with-fingerprint", dir_.Path()}), kExitOk);
    std::vector<std::string> lines = testkit::SplitLines(out_.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find(R"("settled":"signature","outcome":1,)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(R"("fingerprint":null)"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("title":"Song B")"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("outcome":2,)"), std::string::npos);
    EXPECT_NE(
        lines[1].find(R"("fingerprint":[)" + std::to_string(ScriptedRecognizer::FingerprintOf(b_)[0]) + ","),
        std::string::npos);
    EXPECT_NE(lines[2].find(R"("found":false,"settled":"not found")"), std::string::npos);

    ASSERT_EQ(Run({"identify", "--json", dir_.Path()}), kExitOk);
    // The colon matters: the same word also stands as the value of settled, where a comma follows
    // it.
    EXPECT_EQ(out_.str().find("fingerprint\":"), std::string::npos);
}

TEST_F(CommandsTest, AnUnreachableServerStopsTheRun) {
    rec_.reachable = false;
    // One file per batch: the first fails and the run stops, which leaves two files that were
    // never asked about and one batch on record.
    EXPECT_EQ(Run({"identify", "--batch", "1", dir_.Path()}), kExitServerUnreachable);
    EXPECT_EQ(rec_.batches.size(), 1u);
    EXPECT_NE(err_.str().find("http://127.0.0.1:9/ could not be reached"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("3 files: 1 failed, 2 not attempted"), std::string::npos) << err_.str();
    EXPECT_NE(RowOf(out_.str(), a_).find("failed"), std::string::npos);

    // recheck asks about files without a stored fingerprint in a batch first.
    EXPECT_EQ(Run({"recheck", dir_.Path()}), kExitServerUnreachable);
    EXPECT_EQ(rec_.batches.size(), 2u);
    EXPECT_TRUE(rec_.fpCalls.empty());
}

// --batch 2000 over 1100 files: no batch above what a server with the default limits takes,
// every file answered, one engine run per batch.
TEST_F(CommandsTest, BatchesStayWithinWhatAServerTakesWithOneEngineRunEach) {
    std::filesystem::create_directories(dir_.File("many"));
    for (int k = 0; k < 1100; ++k) {
        const std::string file = dir_.File("many/f" + std::to_string(10000 + k) + ".mp3");
        ASSERT_TRUE(testkit::WriteFile(file, file));
        rec_.byFingerprint[file] = {"Song " + std::to_string(k), "Artist", "Album"};
    }
    ASSERT_EQ(Run({"identify", "--batch", "2000", dir_.File("many")}), kExitOk) << err_.str();
    size_t asked = 0;
    for (const auto& batch : rec_.batches) {
        EXPECT_LE(batch.size(), common::wire::kMaxQueryLines);
        EXPECT_LE(batch.size(), common::wire::kMaxLinesPerQueryBody);
        asked += batch.size();
    }
    EXPECT_EQ(asked, 1100u);
    // Two batches for 1100 files: the limit cuts the 2000 asked for, though not below 550.
    EXPECT_EQ(rec_.batches.size(), 2u);
    EXPECT_EQ(rec_.engineRuns, static_cast<int>(rec_.batches.size()));
    EXPECT_NE(err_.str().find("1100 files: 1100 by fingerprint"), std::string::npos) << err_.str();
}

// A refusal is reported as what it is: a server that takes fewer lines than the defaults gets the
// batch again in halves until it fits; a busy server stops the run with its own message.
TEST_F(CommandsTest, RefusalsAreReportedAsWhatTheyAre) {
    std::filesystem::create_directories(dir_.File("ten"));
    for (int k = 0; k < 10; ++k) {
        const std::string file = dir_.File("ten/t" + std::to_string(k) + ".mp3");
        ASSERT_TRUE(testkit::WriteFile(file, file));
        rec_.byFingerprint[file] = {"Song", "Artist", "Album"};
    }
    rec_.maxLines = 3;
    // Ten are refused, so are the halves of five, and only pieces of three or fewer get through;
    // the run still ends well because every file got its answer.
    ASSERT_EQ(Run({"identify", "--batch", "10", dir_.File("ten")}), kExitOk) << err_.str();
    EXPECT_NE(err_.str().find("10 files: 10 by fingerprint"), std::string::npos) << err_.str();
    EXPECT_NE(err_.str().find("HTTP 413"), std::string::npos) << err_.str();

    rec_.maxLines = SIZE_MAX;
    rec_.busy = true;
    for (const char* command : {"identify", "recheck"}) {
        EXPECT_EQ(Run({command, dir_.File("ten")}), kExitServerUnreachable) << command;
        EXPECT_NE(err_.str().find("busy and refused the request (HTTP 503)"), std::string::npos)
            << err_.str();
        // Busy and unreachable share an exit code, so the message is what tells them apart.
        EXPECT_EQ(err_.str().find("could not be reached"), std::string::npos) << err_.str();
    }
}

// A file the engine cannot decode is unreadable, not unknown: in the table, the JSON, the
// summary and the exit code. The server's evidence for a match shows beside it.
TEST_F(CommandsTest, AnUndecodableFileIsUnreadableAndMatchesShowTheirScore) {
    rec_.unreadable.insert(c_);
    EXPECT_EQ(Run({"identify", dir_.Path()}), kExitSomeFailed);
    EXPECT_NE(RowOf(out_.str(), c_).find("unreadable"), std::string::npos) << out_.str();
    EXPECT_NE(RowOf(out_.str(), b_).find("0.88   fingerprint"), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("SCORE"), std::string::npos);
    EXPECT_NE(err_.str().find("3 files: 1 by signature, 1 by fingerprint, 1 unreadable"), std::string::npos)
        << err_.str();

    EXPECT_EQ(Run({"identify", "--json", dir_.Path()}), kExitSomeFailed);
    const std::vector<std::string> lines = testkit::SplitLines(out_.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].find(R"("score")"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(R"("answer_id":201,"score":0.875,"settled_by":"fingerprint")"), std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find(R"("found":false,"settled":"unreadable")"), std::string::npos) << lines[2];
}

TEST_F(CommandsTest, AnUnreadableFolderIsAWarningAndAPartialFailure) {
    // The rights taken away below do not stop root, so the warning would not come.
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
    std::filesystem::create_directories(dir_.File("locked"));
    ASSERT_EQ(::chmod(dir_.File("locked").c_str(), 0), 0);
    EXPECT_EQ(Run({"identify", dir_.Path()}), kExitSomeFailed);
    EXPECT_NE(err_.str().find("warning: cannot read folder " + dir_.File("locked")), std::string::npos)
        << err_.str();
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
}

// A file that cannot even be examined (here a link that leads to itself; a path too long for the
// system is reported alike) is a warning and a partial failure, not a silent omission.
TEST_F(CommandsTest, AFileThatCannotBeExaminedIsAWarningAndAPartialFailure) {
    // The name ends like a song's, so the walk cannot pass it by, yet following the link never
    // reaches a file.
    ASSERT_EQ(::symlink("loop.mp3", dir_.File("loop.mp3").c_str()), 0);
    EXPECT_EQ(Run({"identify", dir_.Path()}), kExitSomeFailed);
    EXPECT_NE(err_.str().find("warning: cannot examine " + dir_.File("loop.mp3") + ": "), std::string::npos)
        << err_.str();
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
}

// The folder's only song lies behind a link to a folder elsewhere: identify finds it, as the
// server's "add" does.
TEST_F(CommandsTest, IdentifyFindsASongBehindALinkedFolder) {
    std::filesystem::create_directories(dir_.File("elsewhere"));
    std::filesystem::create_directories(dir_.File("music"));
    ASSERT_TRUE(testkit::WriteFile(dir_.File("elsewhere/d.mp3"), "d"));
    std::filesystem::create_directory_symlink(dir_.File("elsewhere"), dir_.File("music/linked"));
    ASSERT_EQ(Run({"identify", dir_.File("music")}), kExitOk) << err_.str();
    ASSERT_EQ(rec_.batches.size(), 1u);
    // The path goes through the link and is not replaced by that of the folder it leads to.
    EXPECT_EQ(rec_.batches[0], (std::vector<std::string>{dir_.File("music/linked/d.mp3")}));
}

TEST_F(CommandsTest, AFailedEngineRunFailsTheOpenFilesOnly) {
    rec_.engineFails = true;
    EXPECT_EQ(Run({"identify", dir_.Path()}), kExitSomeFailed);
    // Signatures are asked about before the engine starts, so its failure cannot take this match
    // back.
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), b_).find("failed"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), c_).find("failed"), std::string::npos);
}

// The engine stopped by the machine (a foreign exchange folder) is said once, in words; what the
// signature query recognised stands.
TEST_F(CommandsTest, AnEngineStoppedByItsFolderIsSaidOnce) {
    rec_.engineFails = true;
    rec_.engineFailure = CallStatus::kTempFolder;
    EXPECT_EQ(Run({"identify", "--batch", "1", dir_.Path()}), kExitSomeFailed);
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), b_).find("failed"), std::string::npos);
    const std::string err = err_.str();
    const size_t first = err.find("TMPDIR/lumoreco-<uid>");
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find("TMPDIR/lumoreco-<uid>", first + 1), std::string::npos) << err;
}

// A request that went out but came back empty answered nothing: the files it asked about are
// failed, not "not found", in the table, the JSON and the exit code. What the signature query
// recognised before it stands.
TEST_F(CommandsTest, AnEmptyAnswerFailsTheFilesItAskedAbout) {
    rec_.emptyAnswer = true;
    EXPECT_EQ(Run({"identify", dir_.Path()}), kExitSomeFailed);
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), b_).find("failed"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), c_).find("failed"), std::string::npos);

    EXPECT_EQ(Run({"identify", "--json", dir_.Path()}), kExitSomeFailed);
    const std::vector<std::string> lines = testkit::SplitLines(out_.str());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(R"("found":false,"settled":"failed")"), std::string::npos) << lines[2];

    // b was never matched, so nothing is stored for it and recheck asks about it in a batch as
    // identify does.
    EXPECT_EQ(Run({"recheck", b_}), kExitSomeFailed);
    EXPECT_NE(RowOf(out_.str(), b_).find("failed"), std::string::npos) << out_.str();
}

TEST_F(CommandsTest, ProblemsBeforeTheFirstRequestHaveTheirOwnExitCodes) {
    {
        testkit::ScopedVariable server("LUMORECO_SERVER");
        ::unsetenv("LUMORECO_SERVER");
        Console console{out_, err_, false};
        EXPECT_EQ(RunCommandLine({"identify", dir_.Path()}, rec_, console), kExitNoServer);
        EXPECT_NE(err_.str().find("no server address"), std::string::npos);
        ::setenv("LUMORECO_SERVER", "http://from-env:1/x", 1);
        EXPECT_EQ(RunCommandLine({"identify", "--store", store_, dir_.Path()}, rec_, console), kExitOk);
        EXPECT_EQ(rec_.server, "http://from-env:1/x");
    }
    // The run with the address from the environment did ask; from here on no batch may appear.
    rec_.batches.clear();

    // One missing path stops the run before anything is asked, even for the file that exists.
    EXPECT_EQ(Run({"identify", a_, dir_.File("nowhere")}), kExitMissingPath);
    EXPECT_NE(err_.str().find("no such file or folder: " + dir_.File("nowhere")), std::string::npos);
    EXPECT_TRUE(rec_.batches.empty());

    EXPECT_EQ(Run({"identify", "--server", "ftp://host/", a_}), kExitUsage);
    EXPECT_EQ(Run({"identify", "--batch", "x", a_}), kExitUsage);

    ASSERT_TRUE(testkit::WriteFile(dir_.File("plain-file"), "x"));
    // A plain file stands where the store's folder would have to be, so the store cannot be
    // opened; that too shows before the first request.
    EXPECT_EQ(Run({"identify", "--store", dir_.File("plain-file/store.sqlite"), a_}), kExitStore);
    EXPECT_NE(err_.str().find("fingerprint store"), std::string::npos);
    EXPECT_TRUE(rec_.batches.empty());
}

TEST_F(CommandsTest, RecheckUsesAValidStoredFingerprintWithoutTheEngine) {
    ASSERT_EQ(Run({"identify", dir_.Path()}), kExitOk);
    rec_.engineRuns = 0;

    rec_.batches.clear();
    ASSERT_EQ(Run({"recheck", a_, b_, c_}), kExitOk) << err_.str();
    // b goes with its stored fingerprint and no engine run; a and c have none, and go in one
    // batch as identify asks: a settles by its signature, c is fingerprinted there.
    EXPECT_EQ(rec_.storedCalls, (std::vector<std::vector<std::string>>{{b_}}));
    ASSERT_EQ(rec_.fpCalls.size(), 1u);
    EXPECT_FALSE(rec_.fpCalls[0].runEngine);
    EXPECT_EQ(rec_.fpCalls[0].sent, ScriptedRecognizer::FingerprintOf(b_));
    ASSERT_EQ(rec_.batches.size(), 1u);
    EXPECT_EQ(rec_.batches[0], (std::vector<std::string>{a_, c_}));
    // The run belongs to the batch, for c; b added none.
    EXPECT_EQ(rec_.engineRuns, 1);
    EXPECT_NE(RowOf(out_.str(), a_).find("signature"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), b_).find("stored fingerprint"), std::string::npos);
    EXPECT_NE(RowOf(out_.str(), c_).find("not found"), std::string::npos);

    rec_.fpCalls.clear();
    rec_.storedCalls.clear();
    ASSERT_EQ(Run({"recheck", "--engine", b_}), kExitOk);
    // The option goes past the store although an entry for b is there.
    EXPECT_TRUE(rec_.storedCalls.empty());
    ASSERT_EQ(rec_.fpCalls.size(), 1u);
    EXPECT_TRUE(rec_.fpCalls[0].runEngine);
    EXPECT_NE(RowOf(out_.str(), b_).find("fingerprint"), std::string::npos);
}

TEST_F(CommandsTest, AChangedFileIsFingerprintedAfresh) {
    ASSERT_EQ(Run({"identify", dir_.Path()}), kExitOk);
    const Fingerprint old = ScriptedRecognizer::FingerprintOf(b_);
    // Longer than before, so the size alone shows the change and the test does not hang on the
    // clock's resolution.
    ASSERT_TRUE(testkit::WriteFile(b_, "b.mp3 re-encoded, longer"));

    rec_.batches.clear();
    ASSERT_EQ(Run({"recheck", b_}), kExitOk);
    EXPECT_TRUE(rec_.fpCalls.empty()) << "the stale fingerprint must not be sent";
    ASSERT_EQ(rec_.batches.size(), 1u);
    EXPECT_NE(RowOf(out_.str(), b_).find("Song B"), std::string::npos);
    auto entry = Stored(b_);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->fingerprint, old);
    EXPECT_EQ(entry->fingerprint, ScriptedRecognizer::FingerprintOf(b_));

    // A file that changed and is no longer recognised loses its entry.
    rec_.byFingerprint.erase(b_);
    // Rewritten again, so the entry from the recheck no longer fits; kept, it would tie an old
    // fingerprint to new bytes.
    ASSERT_TRUE(testkit::WriteFile(b_, "b.mp3 now something else entirely"));
    ASSERT_EQ(Run({"identify", b_}), kExitOk);
    EXPECT_FALSE(Stored(b_));
}

TEST_F(CommandsTest, HelpForEveryCommandNamesItsOptionsAndTheExitCodes) {
    // No server and no store are named: help has to work without them.
    Console console{out_, err_, false};
    const struct {
        std::vector<std::string> args;
        const char* mentions;
    } cases[] = {
        {{"--help"}, "identify"}, {{"identify", "--help"}, "--batch"}, {{"help", "recheck"}, "--engine"}};
    for (const auto& c : cases) {
        out_.str("");
        EXPECT_EQ(RunCommandLine(c.args, rec_, console), kExitOk);
        EXPECT_NE(out_.str().find(c.mentions), std::string::npos);
        EXPECT_NE(out_.str().find("5  the server could not be reached"), std::string::npos);
    }
    EXPECT_TRUE(rec_.batches.empty());
}

TEST_F(CommandsTest, WrittenTagsKeepTheStoredFingerprintUsable) {
    ASSERT_TRUE(testkit::HaveFfmpeg()) << testkit::MissingProgram("ffmpeg", "ffmpeg");
    const std::string song = dir_.File("tagged/song.ogg");
    std::filesystem::create_directories(dir_.File("tagged"));
    // The fixture's files hold only their names, which tag writing could not read, so this test
    // needs a real song.
    const testkit::ChildResult made = testkit::MakeTone(song, 330, 2, {{"title", "wrong"}});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    rec_.byFingerprint[song] = {"Right", "Someone", "Somewhere"};

    // The dry run writes no tags but does store the fingerprint, which is read back below as the
    // one from before the write.
    ASSERT_EQ(Run({"identify", "--write-tags", "--dry-run", song}), kExitOk);
    EXPECT_NE(out_.str().find("title \"wrong\" -> \"Right\""), std::string::npos) << out_.str();
    EXPECT_NE(out_.str().find("dry run"), std::string::npos);

    // The scripted fingerprint follows the bytes, so keep the one from before the write in mind.
    auto before = Stored(song);
    ASSERT_TRUE(before);
    rec_.fpCalls.clear();
    ASSERT_EQ(Run({"identify", "--write-tags", song}), kExitOk);
    EXPECT_NE(out_.str().find("Tag changes:\n  " + song + ": title \"wrong\" -> \"Right\""),
              std::string::npos);
    // Asked again once after the write, with the fingerprint and no engine run, so that the
    // server learns the new bytes' signature.
    ASSERT_EQ(rec_.fpCalls.size(), 1u);
    EXPECT_FALSE(rec_.fpCalls[0].runEngine);
    // Computed after the write it would differ, since the script hashes the bytes. The recogniser
    // therefore answers not found here, and the stored entry must outlive that answer.
    EXPECT_EQ(rec_.fpCalls[0].sent, before->fingerprint);
    // identify stored the fingerprint of the bytes it saw, then the write refreshed the entry.
    auto after = Stored(song);
    ASSERT_TRUE(after);
    FileFacts now;
    ASSERT_TRUE(ReadFileFacts(song, now));
    // Size and time must be those of the file after the write, or the next recheck would take the
    // entry for stale and run the engine.
    EXPECT_EQ(after->facts.size, now.size);
    EXPECT_EQ(after->facts.mtimeNs, now.mtimeNs);

    rec_.fpCalls.clear();
    Run({"recheck", song});
    ASSERT_EQ(rec_.fpCalls.size(), 1u);
    EXPECT_FALSE(rec_.fpCalls[0].runEngine);
}

}  // namespace
}  // namespace lumoreco::cli
