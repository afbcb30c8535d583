// The exchange file on disk: checked and read in place, rewritten into a sibling file that
// replaces it in one rename, so a reader sees either the old file or the complete new one.
#ifndef LUMORECO_ENGINE_EXCHANGE_FILE_H
#define LUMORECO_ENGINE_EXCHANGE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ExchangeFileOs.h"
#include "common/WorkRecord.h"

namespace lumoreco::engine {

// A count above this is taken for a damaged file rather than a batch (it would be 2.7 GB).
inline constexpr uint32_t kMaxExchangeRecords = 1000000;

inline constexpr uint64_t kCountBytes = 4;

inline uint64_t RecordOffset(uint32_t index) {
    return kCountBytes + static_cast<uint64_t>(sizeof(RECO_ITEM)) * index;
}

class ExchangeFile {
public:
    ExchangeFile() = default;
    ~ExchangeFile();
    ExchangeFile(const ExchangeFile&) = delete;
    ExchangeFile& operator=(const ExchangeFile&) = delete;

    // Opens path without following a symbolic link and checks that it is a regular file whose
    // size is exactly the count's records. false, with a one-line reason, otherwise.
    bool Open(const std::string& path, std::string* error);

    uint32_t Count() const { return count_; }
    // The replacement's path while a rewrite is under way.
    const std::string& RewritePath() const { return tempPath_; }

    // Safe to call from several threads at once.
    bool ReadRecord(uint32_t index, RECO_ITEM* item) const;
    bool WriteRecord(uint32_t index, const RECO_ITEM& item) const;

    // Removes what runs that died left behind beside the file (their half-written
    // replacements); a live run's is never touched. Returns how many went.
    size_t RemoveStaleRewrites() const;

    // Creates the replacement beside the file, with the file's permissions, and writes the count.
    bool BeginRewrite(std::string* error);
    // Makes the replacement durable and renames it over the file.
    bool CommitRewrite(std::string* error);
    // Removes the replacement; the file stays as it was. Also done by the destructor.
    void AbandonRewrite();

private:
    std::string path_;
    std::string tempPath_;
    os::FileHandle in_ = os::kNoFile;
    os::FileHandle out_ = os::kNoFile;
    uint32_t count_ = 0;
    uint32_t permissions_ = 0600;
};

// The record's path: its bytes up to the first zero, or all of the field when it has none.
std::string RecordPath(const RECO_ITEM& item);

}  // namespace lumoreco::engine

#endif
