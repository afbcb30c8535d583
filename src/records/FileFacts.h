// What a query line says about a file besides its record's fields, read once when the record is
// made, so that the queries never go back to the file system.
#ifndef LUMORECO_RECORDS_FILE_FACTS_H
#define LUMORECO_RECORDS_FILE_FACTS_H

#include <cstdint>

namespace lumoreco {

struct FileFacts {
    bool exists = false;
    long sizeLow = 0;  // the low 32 bits of the size as a signed number; 0 for a missing file
};

// The facts of the file at path.
FileFacts ReadFileFacts(const char* path);

}  // namespace lumoreco

#endif
