#include "TestAudio.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace lumoreco::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "lumoreco-fp-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::List() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

int RunShell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string AudioFiles::Music(uint32_t seed, int seconds) {
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + ".wav";
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string path = folder_.File(name);
    const std::string command = ShellQuote(std::string(LUMORECO_BIN_DIR) + "/lumoreco-musicgen") +
                                " --seed " + std::to_string(seed) + " --seconds " +
                                std::to_string(seconds) + " --out " + ShellQuote(path);
    if (RunShell(command) != 0) throw std::runtime_error("lumoreco-musicgen failed: " + command);
    return made_[name] = path;
}

std::string AudioFiles::Encoded(uint32_t seed, int seconds, const std::string& format) {
    static const std::map<std::string, std::string> kCodecs = {
        {"mp3", "-c:a libmp3lame -b:a 128k"}, {"ogg", "-c:a libvorbis -q:a 3"},
        {"wma", "-c:a wmav2 -b:a 96k"},       {"flac", "-c:a flac"},
        {"m4a", "-c:a aac -b:a 96k"},         {"opus", "-c:a libopus -b:a 64k"},
    };
    const std::string name = "s" + std::to_string(seed) + "_" + std::to_string(seconds) + "." + format;
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    const std::string source = Music(seed, seconds);
    const std::string path = folder_.File(name);
    const std::string command = "ffmpeg -nostdin -v error -y -i " + ShellQuote(source) + " " +
                                kCodecs.at(format) + " " + ShellQuote(path);
    if (RunShell(command) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    return made_[name] = path;
}

std::string AudioFiles::Raw(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = folder_.File(name);
    WriteBytes(path, bytes);
    return made_[name] = path;
}

}  // namespace lumoreco::testing
