// Making a work record from a tag entry, the same way for both recognition drivers.
#ifndef LUMORECO_RECORDS_RECORD_FILL_H
#define LUMORECO_RECORDS_RECORD_FILL_H

#include "common/WorkRecord.h"
#include "records/FileFacts.h"
#include "records/TagCollection.h"

namespace lumoreco {

// Fills a zeroed record: path (259 characters at most), tag texts (127, 127, 255), the two tag
// values and the file signature of the stored path (0, 0 when it cannot be computed). Returns the
// facts of the file at the stored path, which its query lines carry.
FileFacts FillRecordFromTagEntry(RECO_ITEM& item, const RECO_TAG_ENTRY& entry);

}  // namespace lumoreco

#endif
