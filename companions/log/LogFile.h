// The two things the log needs from the system: the local time and an append to a file.
#ifndef LUMORECO_COMPANIONS_LOG_FILE_H
#define LUMORECO_COMPANIONS_LOG_FILE_H

#include <string>

namespace lumolog {

// Appends "YYYY-MM-DD HH:MM:SS.mmm" of the local time now.
void AppendLocalTime(std::string& line);

// Appends line to the file at path in one write, creating the file private to the user when it is
// missing. A link at path is refused, not followed. Failures drop the line.
void AppendToFile(const std::string& path, const std::string& line);

}  // namespace lumolog

#endif
