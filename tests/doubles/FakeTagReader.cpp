#include "FakeTagReader.h"

#include <map>

namespace lumoreco::testkit {

namespace {

struct Entry {
    bool readable = false;
    VQ_CTagDealer::MusicTag tag;
};

struct Table {
    std::map<std::string, Entry> entries;
    int calls = 0;
};

Table& TheTable() {
    static Table table;
    return table;
}

}  // namespace

void ResetFakeTags() {
    TheTable().entries.clear();
    TheTable().calls = 0;
}

void SetFakeTags(const std::string& path, const VQ_CTagDealer::MusicTag& tag) {
    Entry& e = TheTable().entries[path];
    e.readable = true;
    e.tag = tag;
}

void SetFakeTags(const std::string& path, const std::string& title, const std::string& artist,
                 const std::string& album, int kbps, int seconds) {
    VQ_CTagDealer::MusicTag tag;
    tag.strTitle = title;
    tag.strArtist = artist;
    tag.strAlbum = album;
    tag.nBitrateKbps = kbps;
    tag.nDurationSec = seconds;
    SetFakeTags(path, tag);
}

void SetFakeTagsFailing(const std::string& path) {
    Entry& e = TheTable().entries[path];
    e.readable = false;
}

int FakeTagCallCount() { return TheTable().calls; }

}  // namespace lumoreco::testkit

// The test programs' tag library. A failing read scribbles over the record first, the way a real
// reader that gives up half way might, so that callers which trust a false answer show up.
bool VQ_CTagDealer::GetTag(const char* path, MusicTag* tag) {
    lumoreco::testkit::Table& table = lumoreco::testkit::TheTable();
    ++table.calls;
    if (path == nullptr || tag == nullptr) return false;
    auto it = table.entries.find(path);
    if (it == table.entries.end() || !it->second.readable) {
        tag->strTitle = "garbage title";
        tag->strArtist = "garbage artist";
        tag->strAlbum = "garbage album";
        tag->nBitrateKbps = 999;
        tag->nDurationSec = 999;
        return false;
    }
    *tag = it->second.tag;
    return true;
}
