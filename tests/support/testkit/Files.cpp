/*
 * Reads and writes whole files in binary mode, so no platform translates line ends. Both writers
 * pass their buffer to one helper that reports a failure at any stage.
 */
#include "testkit/Files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace lumoreco::testkit {

namespace {

bool WriteAll(const std::string& path, const char* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    // Closing flushes the buffer, so a write error may show only here; test fail() afterwards. A
    // failed open sets it as well.
    out.close();
    return !out.fail();
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    return WriteAll(path, bytes.data(), bytes.size());
}

bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    return WriteAll(path, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

bool FileExists(const std::string& path) {
    std::error_code ignored;
    // symlink_status looks at the link itself, not its target. On an error it gives a status that
    // exists() takes as false.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace lumoreco::testkit
