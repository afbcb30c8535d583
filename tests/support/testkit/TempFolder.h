// A private folder for the files of one test, removed with everything in it at the end.
#ifndef LUMORECO_TESTKIT_TEMP_FOLDER_H
#define LUMORECO_TESTKIT_TEMP_FOLDER_H

#include <string>
#include <vector>

namespace lumoreco::testkit {

class TempFolder {
public:
#if defined(_WIN32)
    static constexpr char kSeparator = '\\';
#else
    static constexpr char kSeparator = '/';
#endif

    // A fresh folder, readable by its owner only, under the system's temporary folder (TMPDIR
    // when that is set). Throws std::runtime_error when none can be made.
    TempFolder();
    // Removes the folder, after giving back any rights a test took away from folders inside it.
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The path of name inside the folder; name may go through subfolders ("a/b.mp3").
    std::string File(const std::string& name) const { return path_ + kSeparator + name; }
    // Writes bytes to name inside the folder and returns the file's path; throws
    // std::runtime_error when the file cannot be written.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const;
    // The names directly inside the folder, sorted.
    std::vector<std::string> List() const;

private:
    std::string path_;
};

}  // namespace lumoreco::testkit

#endif
