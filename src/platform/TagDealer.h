// The player's tag library as the recognition library calls it.
#ifndef LUMORECO_PLATFORM_TAG_DEALER_H
#define LUMORECO_PLATFORM_TAG_DEALER_H

#include <string>

#include "CompanionApi.h"

class LUMO_COMPANION_API VQ_CTagDealer {
public:
    // Seven texts, then the integers. The recognition library reads the first three texts and
    // the first two integers only.
    struct MusicTag {
        std::string strTitle;
        std::string strArtist;
        std::string strAlbum;
        std::string strGenre;
        std::string strComment;
        std::string strYear;
        std::string strTrack;
        int nBitrateKbps = 0;  // bit rate in kilobits per second
        int nDurationSec = 0;  // playing time in whole seconds
    };

    // true: the members above describe the file at path (all of them set, empty or 0 where the
    // file has no value). false: nothing in *tag is to be used.
    static bool GetTag(const char* path, MusicTag* tag);
};

#endif
