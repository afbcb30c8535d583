// printf formatting into a std::string of any length: measure first, then format into place.
#include "StringUtility.h"

#include <cstdarg>
#include <cstdio>

namespace LumoLib {

std::string StringUtility::Format(const char* format, ...) {
    if (format == nullptr) return std::string();
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length));
        // The string's own terminator slot takes vsnprintf's zero byte.
        std::vsnprintf(&text[0], text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

}  // namespace LumoLib
