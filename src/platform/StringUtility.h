// The player's string library as the recognition library calls it.
#ifndef LUMORECO_PLATFORM_STRING_UTILITY_H
#define LUMORECO_PLATFORM_STRING_UTILITY_H

#include <string>

#include "CompanionApi.h"

namespace LumoLib {

class LUMO_COMPANION_API StringUtility {
public:
    // printf formatting into a string of any length.
    static std::string Format(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
};

}  // namespace LumoLib

#endif
