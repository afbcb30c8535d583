// The seven text members of MusicTag from one file opened by TagLib.
#ifndef LUMORECO_COMPANIONS_TAG_TEXTS_H
#define LUMORECO_COMPANIONS_TAG_TEXTS_H

#include "TagDealer.h"

namespace TagLib {
class FileRef;
}

namespace lumotag {

// Sets title, artist, album, genre, comment, year and track of *tag, each in the player's
// character set (PlayerText.h) and empty where the file has no value.
void FillTexts(const TagLib::FileRef& file, VQ_CTagDealer::MusicTag* tag);

}  // namespace lumotag

#endif
