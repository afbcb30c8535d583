// lumoreco: identifies the songs behind audio files through liblumorecosong.so.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "LibraryRecognizer.h"
#include "ToolCommands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    lumoreco::cli::LibraryRecognizer recognizer;
    lumoreco::cli::Console console{std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    return lumoreco::cli::RunCommandLine(args, recognizer, console);
}
