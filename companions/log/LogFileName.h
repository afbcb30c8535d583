// Which log file names VQ_Log accepts.
#ifndef LUMORECO_COMPANIONS_LOG_FILE_NAME_H
#define LUMORECO_COMPANIONS_LOG_FILE_NAME_H

#include <string>

namespace lumolog {

// true for a plain file name that stays inside the log folder: not empty, at most 255 bytes, no
// path separator of either system, no "..", no zero byte.
bool IsPlainLogFileName(const std::string& name);

}  // namespace lumolog

#endif
