// lumoreco-server: a recognition server for one's own catalogue of songs.
#include <string>
#include <vector>

#include "cli/ServerCommands.h"

int main(int argc, char** argv) {
    return lumoreco::server::RunServerProgram(std::vector<std::string>(argv + 1, argv + argc));
}
