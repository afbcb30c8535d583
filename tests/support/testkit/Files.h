// Whole-file reads and writes for tests.
#ifndef LUMORECO_TESTKIT_FILES_H
#define LUMORECO_TESTKIT_FILES_H

#include <string>
#include <vector>

namespace lumoreco::testkit {

// The content of a file; empty when it is missing or cannot be read, which is what a test that
// compares contents wants to see.
std::string ReadFile(const std::string& path);
std::vector<unsigned char> ReadBytes(const std::string& path);

// Creates or replaces a file with exactly these bytes. False when that failed: a fixture that
// could not be written must stop the test, so the result is for an assertion.
[[nodiscard]] bool WriteFile(const std::string& path, const std::string& bytes);
[[nodiscard]] bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// True when anything is at path, a symbolic link that leads nowhere included.
bool FileExists(const std::string& path);

}  // namespace lumoreco::testkit

#endif
