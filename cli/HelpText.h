// The --help texts of lumoreco and its commands.
#ifndef LUMORECO_CLI_HELPTEXT_H
#define LUMORECO_CLI_HELPTEXT_H

#include "Options.h"

namespace lumoreco::cli {

// The help of `command`, or the general help for Command::kNone.
const char* HelpText(Command command);

const char* VersionText();

}  // namespace lumoreco::cli

#endif
