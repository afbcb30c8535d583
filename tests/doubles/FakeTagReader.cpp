#include "FakeTagReader.h"

#include <map>

namespace fake_tags {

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

void Reset() {
    TheTable().entries.clear();
    TheTable().calls = 0;
}

void Set(const std::string& path, const VQ_CTagDealer::MusicTag& tag) {
    Entry& e = TheTable().entries[path];
    e.readable = true;
    e.tag = tag;
}

void Set(const std::string& path, const std::string& title, const std::string& artist,
         const std::string& album, int kbps, int seconds) {
    VQ_CTagDealer::MusicTag tag;
    tag.strTitle = title;
    tag.strArtist = artist;
    tag.strAlbum = album;
    tag.nBitrateKbps = kbps;
    tag.nDurationSec = seconds;
    Set(path, tag);
}

void SetFailing(const std::string& path) {
    Entry& e = TheTable().entries[path];
    e.readable = false;
}

int CallCount() { return TheTable().calls; }

}  // namespace fake_tags

// The test programs' tag library. A failing read scribbles over the record first, the way a real
// reader that gives up half way might, so that callers which trust a false answer show up.
bool VQ_CTagDealer::GetTag(const char* path, MusicTag* tag) {
    fake_tags::Table& table = fake_tags::TheTable();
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
