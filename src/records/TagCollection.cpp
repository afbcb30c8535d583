#include "records/TagCollection.h"

#include <utility>

#include "platform/TagDealer.h"

namespace lumoreco {

bool CollectTags(std::vector<std::string> paths, std::vector<RECO_TAG_ENTRY>& entries) {
    // One tag record serves every path. It is not cleared in between, so only a true answer
    // lets anything of it into an entry.
    VQ_CTagDealer::MusicTag tag;
    entries.reserve(entries.size() + paths.size());
    for (const std::string& path : paths) {
        RECO_TAG_ENTRY entry;
        entry.strPath = path;
        if (VQ_CTagDealer::GetTag(path.c_str(), &tag)) {
            entry.strTitle = tag.strTitle;
            entry.strArtist = tag.strArtist;
            entry.strAlbum = tag.strAlbum;
            // The tag record's first integer is the bit rate, which the signature uses as B.
            entry.nTagValueB = tag.nBitrateKbps;
            entry.nTagValueA = tag.nDurationSec;
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

}  // namespace lumoreco
