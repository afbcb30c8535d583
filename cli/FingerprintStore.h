// The local store of fingerprints that recognised a song, so that `recheck` can ask again without
// running the fingerprint engine. One SQLite file; an entry is keyed by the file's absolute path
// and remembers the size, modification time and signature words the file had when its fingerprint
// was taken, so that a changed file is never asked about with a stale fingerprint.
#ifndef LUMORECO_CLI_FINGERPRINTSTORE_H
#define LUMORECO_CLI_FINGERPRINTSTORE_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FileFacts.h"
#include "common/FingerprintLength.h"

struct sqlite3;

namespace lumoreco::cli {

using Fingerprint = std::array<uint32_t, common::kFingerprintWords>;

struct StoredFingerprint {
    FileFacts facts;
    uint32_t sig1 = 0;  // 0, 0: signature not known (for example after a tag write)
    uint32_t sig2 = 0;
    int32_t answerId = 0;
    Fingerprint fingerprint{};
};

// An entry still describes a file when size and modification time agree, and, where both sides
// know them, the signature words too.
bool EntryMatches(const StoredFingerprint& entry, const FileFacts& now, uint32_t sig1 = 0, uint32_t sig2 = 0);

// $XDG_DATA_HOME/lumoreco/fingerprints.sqlite, else ~/.local/share/lumoreco/fingerprints.sqlite;
// empty when neither variable is set.
std::string DefaultStorePath();

class FingerprintStore {
public:
    // Opens or creates the store (and its folder). nullptr with a reason when that fails, or when
    // the file is not a store of ours.
    static std::unique_ptr<FingerprintStore> Open(const std::string& path, std::string& error);
    ~FingerprintStore();
    FingerprintStore(const FingerprintStore&) = delete;
    FingerprintStore& operator=(const FingerprintStore&) = delete;

    std::optional<StoredFingerprint> Find(const std::string& absolutePath);
    bool Put(const StoredFingerprint& entry);
    bool Remove(const std::string& absolutePath);
    // After our own tag write: the audio and so the fingerprint are unchanged, only the file's
    // size, time and (perhaps) signature moved on.
    bool Refresh(const FileFacts& now);

    // Groups the changes of one batch into one transaction: one write to disk instead of one per file.
    bool Begin() { return Exec("BEGIN IMMEDIATE"); }
    bool Commit() { return Exec("COMMIT"); }

    const std::string& LastError() const { return lastError_; }

private:
    explicit FingerprintStore(sqlite3* db) : db_(db) {}
    bool Exec(const char* sql);
    sqlite3* db_;
    std::string lastError_;
};

}  // namespace lumoreco::cli

#endif
