// What the server of one partition answers: the front's fingerprints matched against the index
// of this partition's songs (wire/PartitionWire.h), nothing else. Recognition queries,
// signatures and learning are the front's; a recognition query sent here is refused (400), so a
// client pointed at a partition by mistake fails loudly instead of finding a third of the songs.
#ifndef LUMORECO_SERVER_SERVICE_PARTITION_SERVICE_H
#define LUMORECO_SERVER_SERVICE_PARTITION_SERVICE_H

#include <cstddef>

#include "service/IndexHolder.h"
#include "service/RecognitionService.h"

namespace lumoreco::server {

class PartitionService final : public QueryAnswerer {
public:
    // index: the index of the partition's songs (IndexSettings::partition).
    PartitionService(IndexHolder& index, size_t partition, size_t maxLines)
        : index_(index), partition_(partition), maxLines_(maxLines) {}

    QueryStatus Answer(const RequestContext& context, std::string_view body, std::string& answer,
                       QueryStats& stats) override;
    size_t IndexedSongs() const override { return index_.IndexedSongs(); }

private:
    IndexHolder& index_;
    const size_t partition_;
    const size_t maxLines_;
};

}  // namespace lumoreco::server

#endif
