// Writes the recognised title, artist and album into an audio file through TagLib.
#ifndef LUMORECO_CLI_TAGWRITER_H
#define LUMORECO_CLI_TAGWRITER_H

#include <string>
#include <vector>

#include "FileFacts.h"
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

// Plans, and unless dryRun writes the changes into a copy of the file that replaces it once
// written and read back (FileReplacement: through a link, the file it names is replaced; owner,
// group, mode and access time stay). A file with several hard links is refused and left alone.
// When identified is given, a file whose size or modification time differ from it is refused and
// left alone: it changed since it was identified.
// False with a reason when nothing could be written; `changes` then still lists the plan.
bool WriteTags(const std::string& path, const WantedTags& wanted, bool dryRun, const FileFacts* identified,
               std::vector<TagChange>& changes, std::string& error);

}  // namespace lumoreco::cli

#endif
