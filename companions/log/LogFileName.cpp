#include "LogFileName.h"

namespace lumolog {

bool IsPlainLogFileName(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    if (name == ".") return false;
    // The player names its logs as on Windows, so a backslash is a separator here too.
    if (name.find_first_of(std::string("/\\\0", 3)) != std::string::npos) return false;
    return name.find("..") == std::string::npos;
}

}  // namespace lumolog
