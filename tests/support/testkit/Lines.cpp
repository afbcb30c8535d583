/*
 * Cuts a text at each line end, which may be several characters long.
 */
#include "testkit/Lines.h"

namespace lumoreco::testkit {

std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at = text.find(lineEnd); at != std::string::npos; at = text.find(lineEnd, start)) {
        lines.push_back(text.substr(start, at - start));
        start = at + lineEnd.size();
    }
    // "a\n\nb" gives "a", "" and "b"; after "a\n" start equals the size, so nothing is added.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace lumoreco::testkit
