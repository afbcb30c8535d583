#include "ExchangeFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/LittleEndian.h"

namespace lumoreco::engine {

namespace {

bool ReadFully(int fd, void* buf, size_t size, uint64_t offset) {
    auto* p = static_cast<unsigned char*>(buf);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool WriteFully(int fd, const void* buf, size_t size, uint64_t offset) {
    const auto* p = static_cast<const unsigned char*>(buf);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

ExchangeFile::~ExchangeFile() {
    AbandonRewrite();
    if (in_ >= 0) ::close(in_);
}

bool ExchangeFile::Open(const std::string& path, std::string* error) {
    path_ = path;
    in_ = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in_ < 0) {
        *error = errno == ELOOP ? "exchange file is a symbolic link: " + path
                                : SystemError("cannot open the exchange file") + ": " + path;
        return false;
    }
    struct stat info {};
    if (::fstat(in_, &info) != 0) {
        *error = SystemError("cannot read the exchange file");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = "exchange file is not a regular file: " + path;
        return false;
    }
    mode_ = info.st_mode & 07777;
    const auto size = static_cast<uint64_t>(info.st_size);
    unsigned char bytes[kCountBytes];
    if (size < kCountBytes) {
        *error = "exchange file too short for its record count (" + std::to_string(size) + " bytes)";
        return false;
    }
    if (!ReadFully(in_, bytes, sizeof bytes, 0)) {
        *error = SystemError("cannot read the exchange file");
        return false;
    }
    count_ = common::LoadLe32(bytes);
    if (count_ > kMaxExchangeRecords) {
        *error = "exchange file declares " + std::to_string(count_) + " records, more than " +
                 std::to_string(kMaxExchangeRecords);
        return false;
    }
    if (size != RecordOffset(count_)) {
        *error = "exchange file size " + std::to_string(size) + " does not match its " +
                 std::to_string(count_) + " records (" + std::to_string(RecordOffset(count_)) +
                 " bytes)";
        return false;
    }
    return true;
}

bool ExchangeFile::ReadRecord(uint32_t index, RECO_ITEM* item) const {
    return index < count_ && ReadFully(in_, item, sizeof *item, RecordOffset(index));
}

bool ExchangeFile::WriteRecord(uint32_t index, const RECO_ITEM& item) const {
    return index < count_ && out_ >= 0 && WriteFully(out_, &item, sizeof item, RecordOffset(index));
}

bool ExchangeFile::BeginRewrite(std::string* error) {
    std::string pattern = FolderOf(path_) + "/.recoEngine-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemp creates the file new (O_EXCL) and private, so nothing can be slipped in its place.
    out_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (out_ < 0) {
        *error = SystemError("cannot create the new exchange file");
        return false;
    }
    tempPath_ = name.data();
    unsigned char bytes[kCountBytes];
    common::StoreLe32(count_, bytes);
    if (::fchmod(out_, mode_) != 0 || !WriteFully(out_, bytes, sizeof bytes, 0)) {
        *error = SystemError("cannot write the new exchange file");
        return false;
    }
    return true;
}

bool ExchangeFile::CommitRewrite(std::string* error) {
    if (out_ < 0) {
        *error = "no new exchange file";
        return false;
    }
    if (::fsync(out_) != 0) {
        *error = SystemError("cannot write the new exchange file");
        return false;
    }
    const int fd = out_;
    out_ = -1;
    if (::close(fd) != 0) {
        *error = SystemError("cannot write the new exchange file");
        return false;
    }
    // rename replaces the directory entry itself, never what it might point to.
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        *error = SystemError("cannot replace the exchange file");
        return false;
    }
    tempPath_.clear();
    return true;
}

void ExchangeFile::AbandonRewrite() {
    if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

}  // namespace lumoreco::engine
