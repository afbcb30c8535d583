// lumoreco: identifies the songs behind audio files through liblumorecosong.so.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "HttpLastError.h"
#include "LibraryRecognizer.h"
#include "ToolCommands.h"

namespace {

// The columns the table may take: the terminal's width when stdout is one, else $COLUMNS when
// set, else no limit (a file or a pipe gets whole rows).
size_t OutputColumns() {
    struct winsize size {};
    if (::isatty(STDOUT_FILENO) == 1 && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    const char* columns = std::getenv("COLUMNS");
    const long n = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    return n > 0 && n < 100000 ? static_cast<size_t>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    lumoreco::cli::LibraryRecognizer recognizer;
    lumoreco::cli::Console console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1, OutputColumns()};
    // The library makes its requests on this thread, through the process's request manager.
    return lumoreco::cli::RunCommandLine(args, recognizer, console, [] { return LumoHttpLastError(); });
}
