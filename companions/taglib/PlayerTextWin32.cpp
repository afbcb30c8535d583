// Characters the code page lacks become its default character ('?'), as Windows' own narrow
// functions show them.
#include <taglib/tstring.h>
#include <windows.h>

#include <string>

#include "PlayerText.h"

namespace lumotag {

std::string PlayerText(const TagLib::String& text) {
    const std::wstring wide = text.toWString();
    if (wide.empty()) return std::string();
    const int wideLength = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), wideLength, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

}  // namespace lumotag
