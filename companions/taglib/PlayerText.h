// A TagLib text in the player's character set: UTF-8 on Linux, the ANSI code page on Windows
// (where the player's texts and paths are in that code page and are cut by bytes).
#ifndef LUMORECO_COMPANIONS_PLAYER_TEXT_H
#define LUMORECO_COMPANIONS_PLAYER_TEXT_H

#include <string>

namespace TagLib {
class String;
}

namespace lumotag {

std::string PlayerText(const TagLib::String& text);

}  // namespace lumotag

#endif
