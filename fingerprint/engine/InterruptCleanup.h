// Removes the half-written replacement file when the engine is told to stop (SIGINT, SIGTERM,
// SIGHUP), so an interrupted run leaves the folder as it found it.
#ifndef LUMORECO_ENGINE_INTERRUPT_CLEANUP_H
#define LUMORECO_ENGINE_INTERRUPT_CLEANUP_H

#include <string>

namespace lumoreco::engine {

// Holds stop signals back until RemoveOnInterrupt, so none falls between creating the file and
// arming its removal.
void HoldStopSignals();

// From now on a stop signal removes path and then ends the process as the signal would have.
void RemoveOnInterrupt(const std::string& path);

// The file has been renamed into place or removed: nothing is left to clean up.
void ForgetInterruptCleanup();

}  // namespace lumoreco::engine

#endif
