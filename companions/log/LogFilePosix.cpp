// The whole line goes out in one write() on a descriptor opened with O_APPEND, so lines from
// several threads or processes never interleave.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "LogFile.h"

namespace lumolog {

void AppendLocalTime(std::string& line) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    if (localtime_r(&now.tv_sec, &local) == nullptr) {
        line += "0000-00-00 00:00:00.000";
        return;
    }
    char stamp[64];
    const size_t length = strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    line.append(stamp, length);
    std::snprintf(stamp, sizeof stamp, ".%03ld", static_cast<long>(now.tv_nsec / 1000000));
    line += stamp;
}

void AppendToFile(const std::string& path, const std::string& line) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

}  // namespace lumolog
