// The index file beside a catalogue is used only for the catalogue state it was built from, and
// only while it holds what it was written with; its temporary file follows no link, the
// leftovers of killed builds go, a stopping program stops the build, and a change of the
// catalogue reaches the index without a query.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ServerTestSupport.h"
#include "matching/IndexLayout.h"
#include "service/RecognitionService.h"
#include "testkit/Lines.h"
#include "testkit/QueryLineText.h"

namespace lumoreco::server {
namespace {

using namespace testkit;
namespace fs = std::filesystem;

constexpr size_t kWords = 900;

// The first 256 words of the song of this seed, a few bits changed.
std::vector<uint32_t> Excerpt(unsigned seed) {
    auto words = WalkFingerprint(seed, kWords);
    words.resize(256);
    return Disturb(words, 0x01010101u, 2);
}

std::string ReadAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class IndexOwnershipTest : public ::testing::Test {
protected:
    // A catalogue at location of one song per seed, titled by its seed, put in that order.
    std::unique_ptr<CatalogueStore> Catalogue(const std::string& location,
                                              const std::vector<unsigned>& seeds) {
        auto store = OpenCatalogue(location, OpenMode::CreateIfMissing);
        for (unsigned seed : seeds) {
            const std::string name = std::to_string(seed);
            store->PutSong(MakeSong("/m/" + name, name, 0, 0, WalkFingerprint(seed, kWords)), nullptr);
        }
        return store;
    }

    ServiceSettings WithIndex(const std::string& file) {
        ServiceSettings settings;
        settings.indexFile = file;
        settings.watchInterval = std::chrono::milliseconds(0);
        return settings;
    }

    // The title the service answers for the excerpt of seed's song; "" when it finds none.
    static std::string TitleFound(RecognitionService& service, unsigned seed) {
        std::string answer;
        QueryStats stats;
        EXPECT_EQ(service.Answer(MakeRequestContext("192.0.2.1"), FingerprintLine(0, 0, Excerpt(seed)),
                                 answer, stats),
                  QueryStatus::Ok);
        const auto lines = SplitLines(answer);
        if (lines.size() != 1 || lines[0].rfind("1\t", 0) != 0) return "";
        const size_t title = lines[0].find('\t', 2) + 1;
        return lines[0].substr(title, lines[0].find('\t', title) - title);
    }

    static std::string Origin(const RecognitionService& service) { return service.IndexOrigin(); }

    TempFolder dir_;
};

// The cases where an index file looks like the catalogue's by its change counter but is not:
// each is built anew, and every answer is the catalogue's.
TEST_F(IndexOwnershipTest, AnIndexOfAnotherCatalogueOrStateIsBuiltAnew) {
    const std::string db = dir_.File("c.db");
    const std::string index = db + ".index";
    {
        auto store = Catalogue(db, {1, 2, 3});
        RecognitionService first(*store, WithIndex(index));
        EXPECT_EQ(Origin(first).substr(0, 6), "built ");
        RecognitionService again(*store, WithIndex(index));
        EXPECT_EQ(Origin(again).substr(0, 6), "mapped");
    }
    const std::string kept = ReadAll(index);

    // Deleted and made again with one file swapped: the same counter, another catalogue.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db + suffix);
    {
        auto store = Catalogue(db, {1, 2, 4});
        RecognitionService service(*store, WithIndex(index));
        EXPECT_NE(Origin(service).find("another catalogue"), std::string::npos) << Origin(service);
        EXPECT_EQ(TitleFound(service, 4), "4");
        EXPECT_EQ(TitleFound(service, 3), "");
        EXPECT_EQ(TitleFound(service, 1), "1");
    }

    // Another catalogue's index, its counter the same.
    {
        const std::string other = dir_.File("other.db");
        auto store = Catalogue(other, {7, 8, 9});
        WriteAll(other + ".index", kept);
        RecognitionService service(*store, WithIndex(other + ".index"));
        EXPECT_EQ(Origin(service).substr(0, 6), "built ");
        EXPECT_EQ(TitleFound(service, 8), "8");
        EXPECT_EQ(TitleFound(service, 2), "");
    }

    // A copy of the catalogue changed apart from it to the same counter: one identity, other
    // songs.
    {
        const std::string copy = dir_.File("copy.db");
        fs::copy_file(db, copy);
        auto copied = OpenCatalogue(copy, OpenMode::MustExist);
        copied->PutSong(MakeSong("/m/2", "5", 0, 0, WalkFingerprint(5, kWords)), nullptr);
        auto back = OpenCatalogue(db, OpenMode::MustExist);
        back->PutSong(MakeSong("/m/1", "1", 0, 0, WalkFingerprint(1, kWords)), nullptr);
        ASSERT_EQ(copied->State().changes, back->State().changes);
        ASSERT_EQ(copied->State().identity, back->State().identity);
        RecognitionService current(*back, WithIndex(index));  // the original's index, rebuilt
        fs::copy_file(index, copy + ".index");
        RecognitionService service(*copied, WithIndex(copy + ".index"));
        EXPECT_NE(Origin(service).find("another state"), std::string::npos) << Origin(service);
        EXPECT_EQ(TitleFound(service, 5), "5");
        EXPECT_EQ(TitleFound(service, 2), "");
    }
}

// An index file whose bytes changed after it was written is refused: the songs' table when it is
// opened, the rest before the first fingerprint answer when it is checked beside serving.
TEST_F(IndexOwnershipTest, AnEditedIndexFileIsNeverAnsweredFrom) {
    const std::string db = dir_.File("c.db");
    const std::string index = db + ".index";
    auto store = Catalogue(db, {1, 2, 3, 4});
    { RecognitionService build(*store, WithIndex(index)); }
    const std::string good = ReadAll(index);
    matching::IndexPartHeader part;
    std::memcpy(&part, good.data() + sizeof(matching::IndexFileHeader), sizeof part);

    // Song 1's identifier given to song 2's slot: every answer for song 2 would name song 1.
    std::string ids = good;
    std::memcpy(&ids[part.songsAt + 4], &ids[part.songsAt], 4);
    for (const bool beside : {false, true}) {
        WriteAll(index, ids);
        ServiceSettings settings = WithIndex(index);
        settings.verifyInBackground = beside;
        RecognitionService service(*store, settings);
        EXPECT_EQ(Origin(service).substr(0, 6), "built ") << Origin(service);
        EXPECT_EQ(TitleFound(service, 2), "2");
    }

    // A word of song 3 changed: found by the lookup that reads song 3 or by the check of every
    // word beside serving, whichever comes first; the line waits for the index built anew.
    std::string words = good;
    words[part.wordsAt + 4 * (2 * kWords + 10)] ^= 0x40;
    WriteAll(index, words);
    ServiceSettings settings = WithIndex(index);
    settings.verifyInBackground = true;
    RecognitionService service(*store, settings);
    EXPECT_EQ(TitleFound(service, 3), "3");
    EXPECT_NE(Origin(service).find("do not match"), std::string::npos) << Origin(service);

    // Intact, it is mapped and checked beside serving.
    WriteAll(index, good);
    RecognitionService intact(*store, settings);
    EXPECT_EQ(TitleFound(intact, 4), "4");
    EXPECT_NE(Origin(intact).find("checked in"), std::string::npos) << Origin(intact);
}

// A pid that no process has: a child that has ended and been waited for. Pids are handed out
// in rising order, so the child's often falls in [avoidFrom, avoidTo), where the caller has
// planted names of its own; another child is made until one falls outside.
pid_t EndedProcess(pid_t avoidFrom, pid_t avoidTo) {
    for (;;) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        ::waitpid(child, nullptr, 0);
        if (child < avoidFrom || child >= avoidTo) return child;
    }
}

// The temporary file of a build is made anew, never through a name that is there: links planted
// where the next builds would write lead nowhere. What killed builds left is removed, and only
// that: a build that runs, a link and another file's name stay.
TEST_F(IndexOwnershipTest, TheTemporaryFileFollowsNoLinkAndLeftoversGo) {
    const std::string db = dir_.File("c.db");
    const std::string index = db + ".index";
    auto store = Catalogue(db, {1, 2});
    const std::string victim = dir_.File("victim");
    WriteAll(victim, "precious");
    const pid_t me = ::getpid();
    const pid_t linkedTo = me + 4;
    for (pid_t pid = me; pid < linkedTo; ++pid) {
        const std::string name = index + ".new." + std::to_string(pid);
        fs::create_symlink(victim, name);
        fs::create_symlink(victim, name + ".XXXXXX");
    }
    const pid_t dead = EndedProcess(me, linkedTo);
    const std::string deadPrefix = index + ".new." + std::to_string(dead);
    WriteAll(deadPrefix, "killed");
    WriteAll(deadPrefix + ".a1B2c3", "killed");
    fs::create_symlink(victim, deadPrefix + ".linked");
    const std::string running = index + ".new." + std::to_string(::getppid()) + ".q9Z8x7";
    WriteAll(running, "building");
    WriteAll(db + ".new.123", "not ours");

    RecognitionService service(*store, WithIndex(index));
    EXPECT_EQ(Origin(service).substr(0, 6), "built ") << Origin(service);
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_EQ(TitleFound(service, 2), "2");
    EXPECT_FALSE(fs::exists(deadPrefix));
    EXPECT_FALSE(fs::exists(deadPrefix + ".a1B2c3"));
    EXPECT_TRUE(fs::is_symlink(deadPrefix + ".linked"));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(db + ".new.123"));
    struct stat st {};
    ASSERT_EQ(::stat(index.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u) << "others may read the index once in place, never write";
    // Nothing of this build is left beside the index.
    size_t ours = 0;
    for (const auto& entry : fs::directory_iterator(dir_.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("c.db.index.new." + std::to_string(me), 0) == 0 && !fs::is_symlink(entry.path()))
            ++ours;
    }
    EXPECT_EQ(ours, 0u);
}

// A stopping program stops the build: the service is not made, and the build leaves no file.
TEST_F(IndexOwnershipTest, ACancelledBuildStopsAndLeavesNothing) {
    const std::string db = dir_.File("c.db");
    const std::string index = db + ".index";
    auto store = Catalogue(db, {1, 2, 3});
    std::atomic<bool> stop{true};
    ServiceSettings settings = WithIndex(index);
    settings.cancel = &stop;
    EXPECT_THROW(RecognitionService(*store, settings), matching::IndexBuildCancelled);
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".index"), std::string::npos) << entry.path();

    // Cancelled while finishing, once every song is in.
    matching::IndexStorage storage;
    storage.file = index;
    storage.cancel = &stop;
    stop = false;
    matching::FingerprintIndex built(matching::MatcherParams{}, storage);
    for (unsigned k = 1; k <= 20; ++k) built.Add(k, WalkFingerprint(k, kWords));
    stop = true;
    EXPECT_THROW(built.Freeze(), matching::IndexBuildCancelled);

    // And the check of an index file at start, beside serving.
    stop = false;
    { RecognitionService written(*store, WithIndex(index)); }
    const CatalogueState state = store->State();
    const auto snapshot = matching::FingerprintIndex::OpenSnapshot(
        index, matching::MatcherParams{}, matching::IndexSource{state.identity, state.changes, state.digest},
        nullptr, 0, matching::FingerprintIndex::SnapshotCheck::Deferred);
    ASSERT_NE(snapshot, nullptr);
    stop = true;
    EXPECT_THROW(snapshot->Verify(2, &stop), matching::IndexBuildCancelled);
    EXPECT_FALSE(snapshot->Verified());
}

// A song added through another connection reaches the index, and what /health counts, without a
// fingerprint query.
TEST_F(IndexOwnershipTest, TheIndexFollowsTheCatalogueWithoutQueries) {
    const std::string db = dir_.File("c.db");
    auto store = Catalogue(db, {1, 2, 3});
    ServiceSettings settings = WithIndex(db + ".index");
    settings.watchInterval = std::chrono::milliseconds(20);
    RecognitionService service(*store, settings);
    EXPECT_EQ(service.IndexedSongs(), 3u);
    OpenCatalogue(db, OpenMode::MustExist)
        ->PutSong(MakeSong("/m/4", "4", 0, 0, WalkFingerprint(4, kWords)), nullptr);
    for (int k = 0; k < 500 && service.IndexedSongs() != 4; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(service.IndexedSongs(), 4u);
}

}  // namespace
}  // namespace lumoreco::server
