// recoEngine.exe run as the library runs it, over exchange files good and bad.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/LittleEndian.h"
#include "common/WorkRecord.h"
#include "lumoreco_fp/Fingerprint.h"
#include "testkit/AudioFiles.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"

// POSIX leaves this declaration to the program. RunEngineMeasured builds the child's environment
// from it.
extern char** environ;

namespace {

using lumoreco::testkit::AudioFiles;
using lumoreco::testkit::ChildOptions;
using lumoreco::testkit::ChildProcess;
using lumoreco::testkit::ReadBytes;
using lumoreco::testkit::RunChild;
using lumoreco::testkit::TempFolder;
using lumoreco::testkit::WriteBytes;
using Bytes = std::vector<unsigned char>;

const std::string kEngine = std::string(LUMORECO_LIB_DIR) + "/recoEngine.exe";

// The exit code starts at -1, which no engine that ran to its end reports.
struct EngineRun {
    int exitCode = -1;
    std::string stderrText;
};

// Leaves engine.stderr behind in the scratch folder, so tests that list the folder afterwards have
// to count it in. The text read back is that of this run alone, which the tests that expect
// exactly one line rely on.
EngineRun RunEngine(const TempFolder& scratch, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv = {kEngine};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildOptions options;
    options.env = environment;
    options.stderrFile = scratch.File("engine.stderr");
    EngineRun run;
    run.exitCode = RunChild(argv, options).exitCode;
    run.stderrText = lumoreco::testkit::ReadFile(options.stderrFile);
    return run;
}

// The engine run over one exchange file, with its peak resident memory as the system counted it.
struct MeasuredRun {
    int exitCode = -1;
    long peakKb = 0;
};

// Starts the engine itself instead of using RunChild, because wait4 reports the resources of just
// this child. One worker keeps the peak to the cost of one file at a time, whatever the number of
// processors.
MeasuredRun RunEngineMeasured(const std::string& exchange) {
    std::vector<std::string> args = {kEngine, "--jobs", "1", exchange};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must neither change nor go away before
    // the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // AddressSanitizer keeps freed memory back in a quarantine, which would count as the
    // engine's; without it the sanitizer build measures the engine's own peak (plus shadow).
    std::vector<std::string> env;
    // Options already set are kept and the new ones are added behind a colon, where a later
    // setting wins: "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:quarantine_size_mb=0:..." as one
    // entry. Without an old entry the bare name is the start.
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = entry + ":";
        } else {
            env.push_back(entry);
        }
    }
    env.push_back(asan + "quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    // Taken only after the last entry is added, since a growing vector moves its strings and would
    // leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    MeasuredRun run;
    pid_t pid = -1;
    if (::posix_spawn(&pid, kEngine.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return run;
    int status = 0;
    struct rusage usage {};
    // A signal to the test can interrupt the wait; the child is still there, so the wait starts
    // again.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // A death by signal becomes 128 plus its number, as shells report it: SIGKILL gives 137. It
    // can't be mistaken for the engine's exit codes 0, 1 and 2.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Linux counts this in kilobytes.
    run.peakKb = usage.ru_maxrss;
    return run;
}

// Takes the array by reference with its length in the type, so a shorter array or a bare pointer
// does not compile.
bool AllZero(const uint32_t (&words)[lumoreco::common::kFingerprintWords]) {
    return std::all_of(std::begin(words), std::end(words), [](uint32_t w) { return w == 0; });
}

// A record as the library's drivers leave it: every field carries something, so the test sees
// any byte the engine should not have touched.
RECO_ITEM RecordFor(const std::string& path, unsigned char fill) {
    RECO_ITEM item;
    // The order counts: the fill covers the whole record, then the path is blanked and written
    // over it. Clearing the path first would leave fill bytes after its end.
    std::memset(static_cast<void*>(&item), fill, sizeof item);
    std::memset(item.szPath, 0, sizeof item.szPath);
    // A path that is too long is cut so that its last byte stays zero.
    std::memcpy(item.szPath, path.data(), std::min(path.size(), sizeof item.szPath - 1));
    // Neither zero nor a likely result, so a record the engine skipped can be told from one it
    // zeroed.
    std::fill(std::begin(item.fingerprint), std::end(item.fingerprint), 0xABABABABu);
    return item;
}

// Builds what the library writes: the count in 4 bytes, lowest first, then the records as they lie
// in memory. The copy is skipped for an empty list, whose data pointer may be null.
Bytes ExchangeBytes(const std::vector<RECO_ITEM>& items) {
    const uint32_t count = static_cast<uint32_t>(items.size());
    Bytes bytes(4 + items.size() * sizeof(RECO_ITEM));
    lumoreco::common::StoreLe32(count, bytes.data());
    if (!items.empty()) std::memcpy(bytes.data() + 4, items.data(), items.size() * sizeof(RECO_ITEM));
    return bytes;
}

// Needs at least the 4 bytes of the count, because a smaller size would wrap round in the
// subtraction. The number of records comes from the length, not from the stored count, so callers
// check the size or the number themselves.
std::vector<RECO_ITEM> RecordsOf(const Bytes& bytes) {
    std::vector<RECO_ITEM> items((bytes.size() - 4) / sizeof(RECO_ITEM));
    std::memcpy(items.data(), bytes.data() + 4, items.size() * sizeof(RECO_ITEM));
    return items;
}

void WriteExchange(const std::string& path, const Bytes& bytes) {
    ASSERT_TRUE(WriteBytes(path, bytes));
    // Sets the mode outright, since the one a new file gets depends on the umask. Later checks
    // expect to find 0600 again.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    // Looks at a link itself, not at its target. A file that can't be examined gives 0, which
    // fails the comparison with 0600.
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Counts line ends, so a message without one counts as no line and fails the checks for exactly
// one.
size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The audio files are shared by the whole suite, while each test has a scratch folder of its own.
// Audio therefore never shows up in the folder listings that look for leftovers.
class EngineProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { audio_ = new AudioFiles(); }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }
    static AudioFiles* audio_;
    TempFolder scratch_;
};

AudioFiles* EngineProgramTest::audio_ = nullptr;

// Mixes good, missing, broken and short files in one batch, so a failure in one record must
// neither stop nor shift the others. The expected words come from calling the fingerprint code
// directly on the same path, which gives zeros for the files it can't read.
TEST_F(EngineProgramTest, FillsEveryRecordInPlaceAndLeavesTheRestOfItAlone) {
    const std::vector<std::string> paths = {
        audio_->Music(1, 40),
        audio_->Folder().File("missing.mp3"),
        audio_->Raw("not_audio.mp3", Bytes(5000, 0x5A)),
        audio_->Encoded(2, 40, "mp3"),
        audio_->Encoded(1, 40, "wma"),
        audio_->Encoded(3, 12, "ogg"),
    };
    std::vector<RECO_ITEM> items;
    // The fill differs by record, 0x11 for the first up to 0x66 for the sixth, so records written
    // back in another order are noticed.
    for (size_t i = 0; i < paths.size(); ++i)
        items.push_back(RecordFor(paths[i], static_cast<unsigned char>(0x11 * (i + 1))));
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, ExchangeBytes(items));

    const EngineRun run = RunEngine(scratch_, {exchange});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");  // quiet unless asked, even about the broken files

    const Bytes after = ReadBytes(exchange);
    ASSERT_EQ(after.size(), 4 + paths.size() * sizeof(RECO_ITEM));
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + 4, ExchangeBytes(items).begin()));
    const std::vector<RECO_ITEM> out = RecordsOf(after);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        uint32_t expected[lumoreco::common::kFingerprintWords];
        lumoreco::fp::ComputeRecordFingerprint(paths[i], expected);
        EXPECT_EQ(std::memcmp(out[i].fingerprint, expected, sizeof expected), 0);

        RECO_ITEM withoutFingerprint = out[i];
        // Puts the old fingerprint into the copy, so that comparing whole records checks the
        // remaining bytes.
        std::memcpy(withoutFingerprint.fingerprint, items[i].fingerprint, sizeof items[i].fingerprint);
        EXPECT_EQ(std::memcmp(&withoutFingerprint, &items[i], sizeof(RECO_ITEM)), 0);
    }
    // Both sides of the comparison above use the same code and would agree if it failed
    // everywhere. These fixed expectations rule that out.
    EXPECT_NE(out[0].fingerprint[0], 0u);
    EXPECT_EQ(out[1].fingerprint[0], 0u);
    EXPECT_EQ(out[2].fingerprint[0], 0u);
    EXPECT_EQ(out[5].fingerprint[lumoreco::common::kFingerprintWords - 1], 0u);  // 12 s: padded

    // The engine writes a replacement file, which must end up with the same narrow mode and leave
    // no working file beside it.
    EXPECT_EQ(ModeOf(exchange), 0600u);
    EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"engine.stderr", "fp0"}));
}

TEST_F(EngineProgramTest, ParallelRunGivesTheSameFileAsOneWorker) {
    std::vector<RECO_ITEM> items;
    const std::vector<std::string> sources = {audio_->Encoded(1, 40, "mp3"), audio_->Encoded(2, 40, "ogg"),
                                              audio_->Folder().File("missing.wav"), audio_->Music(3, 40),
                                              audio_->Encoded(4, 10, "mp3")};
    // Five sources repeated three times, some quick and some slow, so eight workers are likely to
    // finish out of order. Each result still has to land in its own record.
    for (int i = 0; i < 15; ++i)
        items.push_back(RecordFor(sources[i % sources.size()], static_cast<unsigned char>(i)));
    const Bytes input = ExchangeBytes(items);

    const std::string one = scratch_.File("fp_one");
    const std::string many = scratch_.File("fp_many");
    const std::string byEnv = scratch_.File("fp_env");
    WriteExchange(one, input);
    WriteExchange(many, input);
    WriteExchange(byEnv, input);
    ASSERT_EQ(RunEngine(scratch_, {"--jobs", "1", one}).exitCode, 0);
    ASSERT_EQ(RunEngine(scratch_, {"--jobs", "8", many}).exitCode, 0);
    // Without --jobs the number of workers comes from this variable.
    ASSERT_EQ(RunEngine(scratch_, {byEnv}, {"LUMORECO_ENGINE_JOBS=3"}).exitCode, 0);

    const Bytes sequential = ReadBytes(one);
    // Without this check three runs that did nothing would pass as equal.
    EXPECT_NE(sequential, input);
    EXPECT_EQ(ReadBytes(many), sequential);
    EXPECT_EQ(ReadBytes(byEnv), sequential);
}

TEST_F(EngineProgramTest, VerboseRunReportsTheRealWordsOfEveryRecord) {
    const std::vector<RECO_ITEM> items = {RecordFor(audio_->Encoded(1, 40, "mp3"), 0),
                                          RecordFor(audio_->Encoded(4, 10, "mp3"), 0),
                                          RecordFor(audio_->Folder().File("missing.mp3"), 0)};
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, ExchangeBytes(items));

    const EngineRun run = RunEngine(scratch_, {"--verbose", exchange});
    ASSERT_EQ(run.exitCode, 0);
    // 40 s of audio fill the 256 words. The 10 s of record 1 can't, so its line must exist without
    // claiming all of them, and the missing file is reported with its reason.
    EXPECT_NE(run.stderrText.find("record 0: 256 of 256 words real"), std::string::npos) << run.stderrText;
    EXPECT_NE(run.stderrText.find("record 1: "), std::string::npos);
    EXPECT_EQ(run.stderrText.find("record 1: 256 of 256"), std::string::npos);
    EXPECT_NE(run.stderrText.find("record 2: no fingerprint (cannot open the file)"), std::string::npos);
}

TEST_F(EngineProgramTest, StoppedRunLeavesTheOldFileAndNoLeftovers) {
    // Enough work on one worker that the run is still going when the signal comes.
    const std::vector<RECO_ITEM> items(400, RecordFor(audio_->Encoded(1, 40, "ogg"), 3));
    // Kept for the end, where the file must still have exactly these bytes.
    const Bytes input = ExchangeBytes(items);
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, input);

    ChildProcess engine;
    ASSERT_TRUE(engine.Start({kEngine, "--jobs", "1", exchange}));

    // The replacement appears as soon as the engine starts writing.
    bool writing = false;
    // Waits at most about ten seconds, and stops as soon as a working file is seen. A signal sent
    // earlier could arrive before there is anything to clean up.
    for (int i = 0; i < 2000 && !writing; ++i) {
        for (const std::string& name : scratch_.List())
            writing = writing || name.rfind(".recoEngine-", 0) == 0;
        if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(writing);
    ASSERT_TRUE(engine.Signal(SIGTERM));
    const std::optional<int> status = engine.Wait();
    ASSERT_TRUE(status.has_value());

    // The engine has to end by the signal itself. An ordinary exit, even one with an error code,
    // would mean that it finished first or hid from its parent that it was stopped.
    ASSERT_TRUE(WIFSIGNALED(*status)) << "the engine finished before it was stopped";
    EXPECT_EQ(WTERMSIG(*status), SIGTERM);
    EXPECT_EQ(ReadBytes(exchange), input);
    // The engine was started directly, not through RunEngine, so there is no engine.stderr in this
    // list.
    EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"fp0"}));
}

// A run killed outright cannot clean up; the next run in the folder removes what it left, and
// nothing else: not a live run's file, not a file that only looks like one.
TEST_F(EngineProgramTest, NextRunRemovesWhatAKilledRunLeftAndNothingElse) {
    const std::vector<RECO_ITEM> items(400, RecordFor(audio_->Encoded(1, 40, "ogg"), 3));
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, ExchangeBytes(items));
    ChildProcess killed;
    ASSERT_TRUE(killed.Start({kEngine, "--jobs", "1", exchange}));
    std::string leftover;
    for (int i = 0; i < 2000 && leftover.empty(); ++i) {
        // The name's ending differs from run to run, so it is remembered here and used at the end
        // as the one file that must be gone.
        for (const std::string& name : scratch_.List()) {
            if (name.rfind(".recoEngine-", 0) == 0) leftover = name;
        }
        if (leftover.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(leftover.empty());
    ASSERT_TRUE(killed.Signal(SIGKILL));
    // Waiting until the process is gone matters: its locks go with it, and a leftover that is
    // still locked would count as a live run's.
    killed.Wait();

    // Files the next run finds beside the exchange file; every one dated well in the past unless
    // said otherwise.
    auto make = [this](const std::string& name) { ASSERT_TRUE(WriteBytes(scratch_.File(name), {1, 2, 3})); };
    make(".recoEngine-Held01");  // a live run's: locked
    make(".recoEngine-Young1");  // a live run's in the moment before it locks
    // Three names that miss the pattern by one detail each: three characters after the dash, then
    // seven instead of six, then no dot in front.
    make(".recoEngine-abc");
    make(".recoEngine-ABCDEFG");
    make("recoEngine-ABCDEF");
    make("link-target");
    // This link and the folder below have names that fit the pattern and are old enough, so they
    // are spared only for not being plain files.
    ASSERT_EQ(::symlink(scratch_.File("link-target").c_str(), scratch_.File(".recoEngine-LINK12").c_str()),
              0);
    ASSERT_EQ(::mkdir(scratch_.File(".recoEngine-DIR123").c_str(), 0700), 0);
    // Ten minutes back, for both access and change time. It is done after the files are made, as
    // making them sets the current time.
    const struct timespec past[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    for (const std::string& name : scratch_.List()) {
        if (name != ".recoEngine-Young1") {
            // AT_SYMLINK_NOFOLLOW dates the link itself; otherwise the call would date its target
            // and leave the link young.
            ASSERT_EQ(::utimensat(AT_FDCWD, scratch_.File(name).c_str(), past, AT_SYMLINK_NOFOLLOW), 0)
                << name;
        }
    }
    // The lock lasts as long as this descriptor is open, so it is closed only after the run.
    // O_CLOEXEC keeps the engine from inheriting it.
    const int held = ::open(scratch_.File(".recoEngine-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    const std::vector<std::string> before = scratch_.List();
    // A single missing file makes the second run short. The exchange file already exists, so the
    // list taken above stays right.
    WriteExchange(exchange, ExchangeBytes({RecordFor(audio_->Folder().File("missing.mp3"), 1)}));
    const EngineRun run = RunEngine(scratch_, {"--verbose", exchange});
    ::close(held);
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_NE(run.stderrText.find("removed 1 file"), std::string::npos) << run.stderrText;

    std::vector<std::string> expected;
    for (const std::string& name : before) {
        if (name != leftover) expected.push_back(name);
    }
    // RunEngine makes this file after the list was taken, so it is added by hand, and the names
    // are then sorted to match the listing.
    if (std::find(expected.begin(), expected.end(), "engine.stderr") == expected.end())
        expected.push_back("engine.stderr");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch_.List(), expected);
}

// With an address space too small for a thread stack per worker, only some of the 1024 workers
// asked for can start; they must still do the whole batch. Sanitizers reserve far more address
// space than the limit, so the sanitizer build cannot run this.
TEST_F(EngineProgramTest, WorkersTheSystemRefusesDoNotStopTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit does not work under the sanitizers";
#else
    std::vector<RECO_ITEM> items(1024, RecordFor(audio_->Folder().File("missing.mp3"), 5));
    // One real song at the front and 1023 missing files behind it: there is a fingerprint to
    // check, yet the batch stays quick.
    items[0] = RecordFor(audio_->Encoded(1, 40, "mp3"), 5);
    const Bytes input = ExchangeBytes(items);
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, input);

    // 1 GiB: room for the program and its libraries, not for 1024 stacks of 8 MiB.
    const lumoreco::testkit::ChildResult run =
        RunChild({"sh", "-c", "ulimit -v 1048576 && exec \"$0\" --jobs 1024 \"$1\"", kEngine, exchange});
    // The shell replaces itself by the engine with exec, so this is the engine's own exit code.
    // ulimit counts in KB: 1048576 is 1 GiB, against 8 GiB for all the stacks.
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Bytes after = ReadBytes(exchange);
    ASSERT_EQ(after.size(), input.size());
    const std::vector<RECO_ITEM> out = RecordsOf(after);
    uint32_t expected[lumoreco::common::kFingerprintWords];
    ASSERT_EQ(lumoreco::fp::ComputeRecordFingerprint(audio_->Encoded(1, 40, "mp3"), expected),
              lumoreco::common::kFingerprintWords);
    EXPECT_EQ(std::memcmp(out[0].fingerprint, expected, sizeof expected), 0);
    // The last record started with 0xABABABAB in each word. Zeros here show that the workers that
    // did start got to the end of the batch.
    EXPECT_TRUE(std::all_of(std::begin(out.back().fingerprint), std::end(out.back().fingerprint),
                            [](uint32_t w) { return w == 0; }));
    EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"fp0"}));
#endif
}

// Files that would have a demuxer open other files or the network. Each names a song of its own
// folder; none of them may come back with that song's fingerprint, whatever its name says.
TEST_F(EngineProgramTest, PlaylistsAndListsOfOtherFilesAreNotFollowed) {
    const std::string privateMp3 = audio_->Encoded(1, 40, "mp3");
    const std::string privateWav = audio_->Music(2, 40);
    // The part after the last slash. A list that names only this resolves it in its own folder, so
    // both the short name and the full path are tried.
    const std::string mp3Name = privateMp3.substr(privateMp3.rfind('/') + 1);
    const std::string wavName = privateWav.substr(privateWav.rfind('/') + 1);
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:40\n#EXTINF:40,\n";
    // Playlist and concat lists each come once under a misleading .mp3 name and once under their
    // own extension, since a demuxer may go by content or by name. The last entry is a session
    // description that would open a network port.
    const std::vector<std::pair<std::string, std::string>> hostile = {
        {"downloaded-track.mp3", hls + mp3Name + "\n#EXT-X-ENDLIST\n"},
        {"playlist.m3u8", hls + privateMp3 + "\n#EXT-X-ENDLIST\n"},
        {"concat-list.mp3", "ffconcat version 1.0\nfile '" + wavName + "'\n"},
        {"concat-list.ffconcat", "ffconcat version 1.0\nfile '" + mp3Name + "'\n"},
        {"session.mp3",
         "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=x\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
         "m=audio 49170 RTP/AVP 0\r\n"},
    };
    std::vector<RECO_ITEM> items;
    for (const auto& [name, content] : hostile)
        items.push_back(RecordFor(audio_->Raw(name, text(content)), 1));
    items.push_back(RecordFor(privateMp3, 1));  // the file itself is read as usual
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, ExchangeBytes(items));

    const EngineRun run = RunEngine(scratch_, {"--verbose", exchange});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText;
    const std::vector<RECO_ITEM> out = RecordsOf(ReadBytes(exchange));
    ASSERT_EQ(out.size(), items.size());
    // The hostile files were added first and in this order, so i is also the record number in the
    // engine's messages.
    for (size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(hostile[i].first);
        EXPECT_TRUE(AllZero(out[i].fingerprint));
        // The reason counts as well: the file must be turned down for its format. Zeros alone
        // could also come from a list that was followed to something unreadable.
        EXPECT_NE(
            run.stderrText.find("record " + std::to_string(i) + ": no fingerprint (not an audio format"),
            std::string::npos)
            << run.stderrText;
    }
    // Shows that the song the lists point to can be read, so the zeros above are not due to a
    // broken source.
    EXPECT_FALSE(AllZero(out.back().fingerprint));
}

// An ID3 tag that declares a cover picture of 200 MB, which the demuxer reads whole.
Bytes HugePictureTag() {
    const uint32_t frameBytes = 200u << 20;
    // The tag holds one frame: its header of 10 bytes and the picture.
    const uint32_t tagBytes = frameBytes + 10;
    // ID3 sizes carry 7 bits in each byte and leave the top bit clear. 200 MB is 209715200, which
    // becomes 0x64 0 0 0; the tag with its 10 bytes more becomes 0x64 0 0 0x0A.
    auto syncSafe = [](uint32_t v) {
        return Bytes{static_cast<unsigned char>((v >> 21) & 0x7F),
                     static_cast<unsigned char>((v >> 14) & 0x7F),
                     static_cast<unsigned char>((v >> 7) & 0x7F), static_cast<unsigned char>(v & 0x7F)};
    };
    // Version 4 matters, because there the frame's size is also written with 7 bits a byte;
    // version 3 uses plain bytes.
    Bytes tag = {'I', 'D', '3', 4, 0, 0};
    const Bytes size = syncSafe(tagBytes);
    tag.insert(tag.end(), size.begin(), size.end());
    tag.insert(tag.end(), {'A', 'P', 'I', 'C'});
    const Bytes frame = syncSafe(frameBytes);
    tag.insert(tag.end(), frame.begin(), frame.end());
    // Text encoding, picture format, kind of picture and an empty description. The zeros are added
    // as separate strings because a literal would end at the first one.
    const std::string picture =
        std::string(1, '\0') + "image/png" + std::string(1, '\0') + "\x03" + std::string(1, '\0');
    tag.insert(tag.end(), {0, 0});
    tag.insert(tag.end(), picture.begin(), picture.end());
    // Only the start of the tag is returned. The caller lengthens the file with zeros, which then
    // stand for the declared picture.
    return tag;
}

// A sparse file of zeros costs no disk, but a demuxer looking for the first frame would read
// and keep all of it; a tag may declare a picture of any size. Such files, or a gap of zeros
// after some audio, must cost the engine no more memory than an ordinary song does, give up,
// and keep the audio before the gap.
TEST_F(EngineProgramTest, FilesOfZerosCostBoundedMemory) {
    // The type is widened before the shift, since 2 GiB doesn't fit in a 32-bit signed number.
    constexpr off_t kSparseBytes = off_t{2} << 30;
    const std::string zeros = audio_->Raw("all-zero.mp3", {});
    ASSERT_EQ(::truncate(zeros.c_str(), kSparseBytes), 0);
    const std::string bigTag = audio_->Raw("huge-picture.mp3", HugePictureTag());
    ASSERT_EQ(::truncate(bigTag.c_str(), kSparseBytes), 0);
    const std::string shortSong = audio_->Encoded(4, 12, "mp3");
    // A copy, so that the shared song itself is not lengthened.
    const std::string songThenZeros = audio_->Raw("song-then-zeros.mp3", ReadBytes(shortSong));
    ASSERT_EQ(::truncate(songThenZeros.c_str(), kSparseBytes), 0);

    const std::string ordinary = scratch_.File("fp_ordinary");
    WriteExchange(ordinary, ExchangeBytes({RecordFor(audio_->Encoded(1, 40, "mp3"), 1)}));
    // Measured on an ordinary song, so that what the program and its libraries need anyway can be
    // taken off below.
    const MeasuredRun baseline = RunEngineMeasured(ordinary);
    ASSERT_EQ(baseline.exitCode, 0);

    const std::string exchange = scratch_.File("fp_zeros");
    WriteExchange(exchange,
                  ExchangeBytes({RecordFor(zeros, 1), RecordFor(bigTag, 3), RecordFor(songThenZeros, 2)}));
    const MeasuredRun run = RunEngineMeasured(exchange);
    ASSERT_EQ(run.exitCode, 0);
    // The parser may hold the whole byte budget of 32 MB, in a buffer that grows by doubling.
    EXPECT_LT(run.peakKb - baseline.peakKb, 100 * 1024)
        << "peak " << run.peakKb << " KB against " << baseline.peakKb << " KB for a song";

    const std::vector<RECO_ITEM> out = RecordsOf(ReadBytes(exchange));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(AllZero(out[0].fingerprint));
    EXPECT_TRUE(AllZero(out[1].fingerprint));
    // The zeros reach the decoder's last frames, so the end of the song may come out a little
    // differently; the words before it are the song's.
    uint32_t expected[lumoreco::common::kFingerprintWords];
    const size_t real = lumoreco::fp::ComputeRecordFingerprint(shortSong, expected);
    // Makes the comparison worth something and keeps real - 4 from wrapping round below zero. The
    // last four words are left out of it.
    ASSERT_GT(real, 50u);
    EXPECT_EQ(std::memcmp(out[2].fingerprint, expected, (real - 4) * sizeof expected[0]), 0);
}

TEST_F(EngineProgramTest, EmptyBatchIsRewrittenAsACountOfZero) {
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, {0, 0, 0, 0});
    const EngineRun run = RunEngine(scratch_, {exchange});
    // No records is a valid batch and not an error.
    EXPECT_EQ(run.exitCode, 0) << run.stderrText;
    EXPECT_EQ(ReadBytes(exchange), (Bytes{0, 0, 0, 0}));
}

TEST_F(EngineProgramTest, MalformedExchangeFileIsRefusedAndLeftAsItWas) {
    const Bytes oneRecord = ExchangeBytes({RecordFor(audio_->Folder().File("x.mp3"), 1)});
    Bytes countSaysTwo = oneRecord;
    // The lowest byte of the count comes first, so this claims two records while the file holds
    // one.
    countSaysTwo[0] = 2;
    Bytes trailingByte = oneRecord;
    trailingByte.push_back(0);
    Bytes cutInRecord = oneRecord;
    // Leaves the count and 96 bytes of the record.
    cutInRecord.resize(100);

    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"shorter_than_count", {1, 0, 0}},
        {"count_overflow", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"count_over_maximum", {0x41, 0x42, 0x0F, 0x00}},  // 1000001 records
        {"count_beyond_records", countSaysTwo},
        {"bytes_beyond_records", trailingByte},
        {"cut_inside_record", cutInRecord},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const std::string exchange = scratch_.File(std::string("exchange_") + name + ".bin");
        WriteExchange(exchange, bytes);
        const EngineRun run = RunEngine(scratch_, {exchange});
        // Exit code 2 stands for an exchange file that can't be used, 1 for a bad command line.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(LineCount(run.stderrText), 1u) << run.stderrText;
        EXPECT_EQ(run.stderrText.rfind("recoEngine: ", 0), 0u) << run.stderrText;
        EXPECT_EQ(ReadBytes(exchange), bytes);
        EXPECT_EQ(ModeOf(exchange), 0600u);
        ::unlink(exchange.c_str());
    }
    // Each case removes its own exchange file, so anything else in this list would have been left
    // by a refused run.
    EXPECT_EQ(scratch_.List(), (std::vector<std::string>{"engine.stderr"}));
}

TEST_F(EngineProgramTest, ExchangeFileThatIsNoPlainFileIsRefused) {
    const Bytes valid = ExchangeBytes({RecordFor(audio_->Encoded(1, 40, "mp3"), 1)});
    const std::string target = scratch_.File("real_exchange");
    WriteExchange(target, valid);
    const std::string link = scratch_.File("fp_link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = scratch_.File("fp_folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    // The link's target is a valid exchange file, so that path is refused for being a link and not
    // for its content.
    for (const std::string& path : {scratch_.File("fp_missing"), link, folder}) {
        SCOPED_TRACE(path);
        const EngineRun run = RunEngine(scratch_, {path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(LineCount(run.stderrText), 1u) << run.stderrText;
    }
    EXPECT_EQ(ReadBytes(target), valid);
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    // Writing a replacement over the path would have turned the link into a plain file.
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(EngineProgramTest, BadCommandLineChangesNothing) {
    const Bytes valid = ExchangeBytes({RecordFor(audio_->Folder().File("x.mp3"), 1)});
    const std::string exchange = scratch_.File("fp0");
    WriteExchange(exchange, valid);
    // No file at all, zero workers, a path where the number should be, an unknown option, and two
    // files.
    const std::vector<std::vector<std::string>> badArguments = {
        {}, {"--jobs", "0", exchange}, {"--jobs", exchange}, {"--bogus", exchange}, {exchange, exchange}};
    for (const std::vector<std::string>& arguments : badArguments) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const EngineRun run = RunEngine(scratch_, arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(LineCount(run.stderrText), 1u) << run.stderrText;
    }
    // A bad value in the variable is refused like a bad option, although the exchange file is
    // valid.
    EXPECT_EQ(RunEngine(scratch_, {exchange}, {"LUMORECO_ENGINE_JOBS=many"}).exitCode, 1);
    EXPECT_EQ(ReadBytes(exchange), valid);
}

}  // namespace
