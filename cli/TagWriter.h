// Writes the recognised title, artist and album into an audio file through TagLib.
#ifndef LUMORECO_CLI_TAGWRITER_H
#define LUMORECO_CLI_TAGWRITER_H

#include <string>
#include <vector>

#include "FileResult.h"

namespace lumoreco::cli {

struct WantedTags {
    std::string title;
    std::string artist;
    std::string album;
};

// The changes that writing `wanted` would make: one per field whose value differs from the
// file's. An empty wanted value is no change (the server not knowing an album is no reason to
// erase it). False with a reason when the file's tags cannot be read.
bool PlanTagChanges(const std::string& path, const WantedTags& wanted, std::vector<TagChange>& changes,
                    std::string& error);

// Plans, and unless dryRun writes the changes. The tags are written into a copy beside the file
// (for a link, beside the file it names), which then replaces it in one rename: a failure at any
// point leaves the file as it was.
// False with a reason when nothing could be written; `changes` then still lists the plan.
bool WriteTags(const std::string& path, const WantedTags& wanted, bool dryRun,
               std::vector<TagChange>& changes, std::string& error);

}  // namespace lumoreco::cli

#endif
