// The progress line on stderr: drawn only when stderr is a terminal, so logs and pipes stay clean.
#ifndef LUMORECO_CLI_PROGRESSBAR_H
#define LUMORECO_CLI_PROGRESSBAR_H

#include <chrono>
#include <ostream>
#include <string>

namespace lumoreco::cli {

struct ProgressState {
    size_t filesDone = 0;
    size_t filesTotal = 0;
    size_t batchesDone = 0;
    size_t batchesTotal = 0;  // 0: the command works file by file and shows no batches
    double elapsedSeconds = 0;
};

// The text of one progress line, e.g.
// "[########------------]  40/100 files  batch 2/5  12.3 files/s  0:05 left".
std::string FormatProgress(const ProgressState& s, size_t barWidth = 24);

class ProgressBar {
public:
    // Draws nothing when `enabled` is false.
    ProgressBar(std::ostream& err, bool enabled, size_t filesTotal, size_t batchesTotal);
    void Update(size_t filesDone, size_t batchesDone);
    // Removes the line, so that a message or the summary starts on a clean line.
    void Clear();

private:
    std::ostream& err_;
    bool enabled_;
    bool drawn_ = false;
    ProgressState state_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace lumoreco::cli

#endif
