// Fingerprints every record of an exchange file on a pool of worker threads. Each worker takes
// the next record index, reads that one record, fingerprints its file and writes the record to
// its own place in the new file, so memory grows with the workers, not with the records.
#ifndef LUMORECO_ENGINE_FINGERPRINT_JOBS_H
#define LUMORECO_ENGINE_FINGERPRINT_JOBS_H

#include <string>

#include "ExchangeFile.h"

namespace lumoreco::engine {

// false, with a reason, only when a record cannot be read or written; a file that cannot be
// fingerprinted gives its record an all-zero fingerprint and the others go on. verbose reports
// every record on stderr.
bool FingerprintAllRecords(const ExchangeFile& file, unsigned workers, bool verbose, std::string* error);

}  // namespace lumoreco::engine

#endif
