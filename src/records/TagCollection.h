// Tag collection: one tag entry per path, read through the player's tag library.
#ifndef LUMORECO_RECORDS_TAG_COLLECTION_H
#define LUMORECO_RECORDS_TAG_COLLECTION_H

#include <string>
#include <vector>

namespace lumoreco {

struct RECO_TAG_ENTRY {
    std::string strPath;  // the path as it stood in the input list
    std::string strTitle;
    std::string strArtist;
    std::string strAlbum;
    int nTagValueA = 0;  // the tag record's second integer
    int nTagValueB = 0;  // the tag record's first integer: the bit rate in kbit/s
};

// Appends one entry per path, in path order, behind the entries already in the list. A file
// whose tags cannot be read still gets its entry, with empty texts and zeros. Always true.
bool CollectTags(std::vector<std::string> paths, std::vector<RECO_TAG_ENTRY>& entries);

}  // namespace lumoreco

#endif
