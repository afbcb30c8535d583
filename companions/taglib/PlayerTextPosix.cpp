/*
 * Converts through to8Bit(true), where true asks TagLib for UTF-8 bytes.
 */
#include <taglib/tstring.h>

#include "PlayerText.h"

namespace lumotag {

std::string PlayerText(const TagLib::String& text) { return text.to8Bit(true); }

}  // namespace lumotag
