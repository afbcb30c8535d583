/*
 * Compares what follows the last dot of a path, lower-cased, with the listed extensions.
 */
#include "toolkit/AudioExtensions.h"

#include <algorithm>

namespace lumoreco::toolkit {

bool HasAudioExtension(std::string_view path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder's name: in "a.mp3/song" the dot is at 1, the
    // slash at 5.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
    std::string ext(path.substr(dot + 1));
    // ASCII only: the locale must not decide what a file is.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(std::begin(kAudioExtensions), std::end(kAudioExtensions), ext) !=
           std::end(kAudioExtensions);
}

}  // namespace lumoreco::toolkit
