// Where a command writes: results to `out`, messages, summary and progress to `err`.
#ifndef LUMORECO_CLI_CONSOLE_H
#define LUMORECO_CLI_CONSOLE_H

#include <cstddef>
#include <ostream>

namespace lumoreco::cli {

struct Console {
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal = false;  // the progress bar is drawn only then
    size_t outColumns = 0;       // the table's width limit; 0: none
};

}  // namespace lumoreco::cli

#endif
