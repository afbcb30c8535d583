/*
 * Keeps one file-local ModuleState and hands out references to it.
 */
#include "interface/ModuleState.h"

namespace lumoreco {

namespace {
ModuleState g_module;
}

ModuleState& Module() { return g_module; }

}  // namespace lumoreco
