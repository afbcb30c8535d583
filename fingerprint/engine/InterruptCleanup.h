// Removes the half-written replacement file when the engine is told to stop, so an interrupted
// run leaves the folder as it found it. InterruptCleanupPosix.cpp does it from the handlers of
// SIGINT, SIGTERM and SIGHUP; a Win32 version does the same from a console control handler. A run
// killed outright leaves its file behind for the next run to remove (ExchangeFile).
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
