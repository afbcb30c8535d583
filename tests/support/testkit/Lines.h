// Texts cut into lines.
#ifndef LUMORECO_TESTKIT_LINES_H
#define LUMORECO_TESTKIT_LINES_H

#include <string>
#include <vector>

namespace lumoreco::testkit {

// The lines of text without their ends; a last line without an end counts, an empty tail does
// not.
std::vector<std::string> SplitLines(const std::string& text, const std::string& lineEnd = "\n");

}  // namespace lumoreco::testkit

#endif
