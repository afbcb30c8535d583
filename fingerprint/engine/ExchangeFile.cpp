/*
 * Keeps two handles on one layout, a little-endian 32-bit count followed by fixed-size records:
 * in_ reads the original, out_ writes the replacement. Open comes first, since it sets the path,
 * count and permissions that BeginRewrite uses. Records then move by index until CommitRewrite
 * closes in_ and renames the replacement over the original. Without a commit, the destructor
 * discards the replacement.
 */
#include "ExchangeFile.h"

#include "common/LittleEndian.h"

namespace lumoreco::engine {

ExchangeFile::~ExchangeFile() {
    AbandonRewrite();
    os::Close(&in_);
}

bool ExchangeFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    os::OpenedFile opened;
    const bool ok = os::OpenForReading(path, &opened, error);
    // Stored before ok is checked, because OpenForReading can fail after it has opened the file;
    // the destructor then closes the handle.
    in_ = opened.handle;
    if (!ok) return false;
    permissions_ = opened.permissions;
    unsigned char bytes[kCountBytes];
    if (opened.size < kCountBytes) {
        *error = "exchange file too short for its record count (" + std::to_string(opened.size) + " bytes)";
        return false;
    }
    if (!os::ReadAt(in_, bytes, sizeof bytes, 0)) {
        *error = "cannot read the exchange file";
        return false;
    }
    count_ = common::LoadLe32(bytes);
    if (count_ > kMaxExchangeRecords) {
        *error = "exchange file declares " + std::to_string(count_) + " records, more than " +
                 std::to_string(kMaxExchangeRecords);
        return false;
    }
    // Missing and trailing bytes are both refused: a count of 0 needs a file of exactly 4 bytes.
    if (opened.size != RecordOffset(count_)) {
        *error = "exchange file size " + std::to_string(opened.size) + " does not match its " +
                 std::to_string(count_) + " records (" + std::to_string(RecordOffset(count_)) + " bytes)";
        return false;
    }
    return true;
}

bool ExchangeFile::ReadRecord(uint32_t index, RECO_ITEM* item) const {
    return index < count_ && os::ReadAt(in_, item, sizeof *item, RecordOffset(index));
}

// Returns false outside a rewrite, when out_ holds no file.
bool ExchangeFile::WriteRecord(uint32_t index, const RECO_ITEM& item) const {
    return index < count_ && out_ != os::kNoFile &&
           os::WriteAt(out_, &item, sizeof item, RecordOffset(index));
}

size_t ExchangeFile::RemoveStaleRewrites() const { return os::RemoveStaleReplacements(path_); }

bool ExchangeFile::BeginRewrite(std::string* error) {
    if (!os::CreateReplacement(path_, permissions_, &out_, &tempPath_, error)) return false;
    unsigned char bytes[kCountBytes];
    common::StoreLe32(count_, bytes);
    if (!os::WriteAt(out_, bytes, sizeof bytes, 0)) {
        *error = "cannot write the new exchange file";
        return false;
    }
    return true;
}

bool ExchangeFile::CommitRewrite(std::string* error) {
    // Every record has been read by now. On Windows a file that is still open cannot be replaced.
    os::Close(&in_);
    // On failure tempPath_ keeps its name, so AbandonRewrite can still remove the replacement.
    if (!os::CommitReplacement(&out_, tempPath_, path_, error)) return false;
    tempPath_.clear();
    return true;
}

void ExchangeFile::AbandonRewrite() {
    // Nothing is left to undo after a commit, which closed out_ and cleared the name.
    if (out_ == os::kNoFile && tempPath_.empty()) return;
    os::AbandonReplacement(&out_, tempPath_);
    tempPath_.clear();
}

std::string RecordPath(const RECO_ITEM& item) {
    // The field may lack its terminating zero in a file we did not write ourselves.
    size_t length = 0;
    while (length < sizeof item.szPath && item.szPath[length] != '\0') ++length;
    return std::string(item.szPath, length);
}

}  // namespace lumoreco::engine
