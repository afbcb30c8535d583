// Test audio made on the spot: music-like signals from lumoreco-musicgen, re-encoded with ffmpeg,
// in a private folder that disappears with the test.
#ifndef LUMORECO_TESTS_FINGERPRINT_TEST_AUDIO_H
#define LUMORECO_TESTS_FINGERPRINT_TEST_AUDIO_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lumoreco::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

// Runs a command through the shell; its exit code, or -1 when it did not exit normally.
int RunShell(const std::string& command);

// Quotes text for the shell.
std::string ShellQuote(const std::string& text);

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

// Makes the audio files a test asks for, once each, in its own folder. Names say what they
// hold: "s1_40.wav" is seed 1, 40 seconds, WAV; "s1_40.mp3" is that file in MP3.
class AudioFiles {
public:
    // Seed and length as WAV.
    std::string Music(uint32_t seed, int seconds);
    // The WAV of Music(seed, seconds) in another format: "mp3", "ogg", "wma", "flac", "m4a",
    // "opus".
    std::string Encoded(uint32_t seed, int seconds, const std::string& format);
    // A file with the given content.
    std::string Raw(const std::string& name, const std::vector<unsigned char>& bytes);
    const TempFolder& Folder() const { return folder_; }

private:
    TempFolder folder_;
    std::map<std::string, std::string> made_;
};

}  // namespace lumoreco::testing

#endif
