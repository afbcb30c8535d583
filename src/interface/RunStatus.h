// How a recognition run ended, as the drivers report it. The class folds it into its bool; the C
// interface, and through it the tools, tell the cases apart.
#ifndef LUMORECO_INTERFACE_RUN_STATUS_H
#define LUMORECO_INTERFACE_RUN_STATUS_H

namespace lumoreco {

enum class RunStatus {
    kOk,                // the last query was sent and answered
    kNoServer,          // no server address is set: nothing happened
    kNoFiles,           // no paths, or the tags of the list could not be collected: nothing sent
    kNoExchangeFolder,  // no private folder for the exchange file: the engine could not run
    kEngineFailed,      // the engine run failed: the open files were not asked about again
    kNoMemory,          // a query body could not be had: that query was not sent
    kNotSent,           // the last request did not go out
    kNoAnswer,          // the last request went out and no answer came back
};

// Whether a run counts as done for the class: once its last query was made, whatever the
// exchange brought.
constexpr bool RanThrough(RunStatus status) {
    return status == RunStatus::kOk || status == RunStatus::kNotSent || status == RunStatus::kNoAnswer;
}

}  // namespace lumoreco

#endif
