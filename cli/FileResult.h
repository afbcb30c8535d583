// What the tool reports about one file, whichever command recognised it.
#ifndef LUMORECO_CLI_FILERESULT_H
#define LUMORECO_CLI_FILERESULT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FileFacts.h"
#include "FingerprintStore.h"
#include "Recognizer.h"

namespace lumoreco::cli {

enum class Settlement {
    kSignature,          // the signature query recognised the file
    kFingerprint,        // a fingerprint query with a fresh engine run recognised it
    kStoredFingerprint,  // recheck: the stored fingerprint recognised it, the engine did not run
    kNotFound,           // the server answered, and does not know the song
    kUnreadable,         // no such file, or the engine could not decode it: never asked about
    kFailed,             // no answer: the batch, the engine run or the exchange failed
};

const char* SettlementName(Settlement s);

// The library's result record, as far as the tool keeps it (identify only).
struct OutcomeRecord {
    int32_t outcome = 0;
    uint32_t sig1 = 0;
    uint32_t sig2 = 0;
    int32_t answerId = 0;
};

struct TagChange {
    std::string field;  // "title", "artist" or "album"
    std::string from;
    std::string to;
};

struct FileResult {
    std::string path;  // as the walker found it
    // Size and modification time when the file went to be identified; a file that no longer has
    // them gets no tags written. Empty when it could not be examined then.
    std::optional<FileFacts> identified;
    std::string title;
    std::string artist;
    std::string album;
    bool found = false;
    Settlement settled = Settlement::kFailed;
    std::optional<OutcomeRecord> outcome;
    std::optional<Fingerprint> fingerprint;  // the one that recognised the file, when there is one
    // The server's evidence for a recognised file: its decision's score (0 to 1) and how it
    // settled, in the server's words; empty when the server gave none.
    std::optional<double> score;
    std::string settledBy;
    std::vector<TagChange> tagChanges;  // written, or with --dry-run to be written
    std::string tagError;               // why the tag write failed, when it did
};

// Takes the report's match evidence into a recognised file's result.
FileResult& WithEvidence(FileResult& r, const FileReport& report);

// What a file the server did not recognise settled as: only one the server was asked about and
// does not know is "not found"; one that is missing or that the engine could not decode is
// unreadable, and one the call failed for is failed.
Settlement UnansweredSettlement(const FileReport& report);

}  // namespace lumoreco::cli

#endif
