// Arbitrary bytes as the engine's exchange file: the reader must refuse any file whose size is
// not its count's records, and for one it accepts, read every record, take each path within its
// field, and rewrite the file to the very same bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ExchangeFile.h"

namespace {

std::string gFolder;

void RemoveFolder() {
    ::unlink((gFolder + "/fp0").c_str());
    ::rmdir(gFolder.c_str());
}

// One folder per fuzzing process, made on first use and removed at exit; each input overwrites
// the same file.
const std::string& ExchangePath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/lumoreco-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        gFolder = name.data();
        std::atexit(&RemoveFolder);
        return gFolder + "/fp0";
    }();
    return path;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) std::abort();
    unsigned char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumoreco::engine;
    const std::string& path = ExchangePath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
        std::abort();

    std::string error;
    {
        ExchangeFile file;
        if (!file.Open(path, &error)) {
            if (error.empty() || error.find('\n') != std::string::npos) std::abort();
            return 0;
        }
        if (size != RecordOffset(file.Count())) std::abort();
        if (!file.BeginRewrite(&error)) std::abort();
        for (uint32_t i = 0; i < file.Count(); ++i) {
            RECO_ITEM item;
            if (!file.ReadRecord(i, &item)) std::abort();
            const std::string recordPath = RecordPath(item);
            if (recordPath.size() > sizeof item.szPath || recordPath.find('\0') != std::string::npos)
                std::abort();
            if (!file.WriteRecord(i, item)) std::abort();
        }
        RECO_ITEM beyond;
        if (file.ReadRecord(file.Count(), &beyond)) std::abort();
        if (!file.CommitRewrite(&error)) std::abort();
    }
    const std::vector<uint8_t> rewritten = ReadAll(path);
    if (rewritten.size() != size || (size > 0 && std::memcmp(rewritten.data(), data, size) != 0))
        std::abort();
    return 0;
}
