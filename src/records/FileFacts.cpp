/*
 * Turns one size query into both facts: failure means missing, and a low word of 0xFFFFFFFF
 * becomes -1.
 */
#include "records/FileFacts.h"

#include "os/Os.h"

namespace lumoreco {

FileFacts ReadFileFacts(const char* path) {
    FileFacts facts;
    uint32_t size = 0;
    facts.exists = path != nullptr && os::GetFileSizeLow(path, &size);
    facts.sizeLow = facts.exists ? static_cast<long>(static_cast<int32_t>(size)) : 0;
    return facts;
}

}  // namespace lumoreco
