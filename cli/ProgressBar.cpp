/*
 * Turns file and batch counts into one line of progress text and keeps it redrawn in place on a
 * stream. Update stores the counts and the time since construction in state_, and FormatProgress
 * builds the text from that state alone. Update also marks the line as drawn, and Clear writes its
 * erase sequence only while that mark is set.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lumoreco::cli {
namespace {

std::string Duration(double seconds) {
    // Rounding before the split makes 59.6 come out as 1:00, not 0:60.
    long s = static_cast<long>(std::lround(seconds));
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

std::string FormatProgress(const ProgressState& s, size_t barWidth) {
    // Multiplying first keeps the fraction: 24 * 40 / 100 fills 9 cells. No files gives a full bar
    // instead of a division by zero. filesDone must not exceed filesTotal, or barWidth - filled
    // wraps around.
    size_t filled = s.filesTotal == 0 ? barWidth : barWidth * s.filesDone / s.filesTotal;
    std::string out = "[" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]";
    std::string total = std::to_string(s.filesTotal);
    std::string done = std::to_string(s.filesDone);
    out += " " + std::string(total.size() - std::min(total.size(), done.size()), ' ') + done + "/" + total +
           " files";
    if (s.batchesTotal > 0)
        out += "  batch " + std::to_string(s.batchesDone) + "/" + std::to_string(s.batchesTotal);
    // Nothing honest can be said about speed before the first file is done.
    if (s.filesDone > 0 && s.elapsedSeconds > 0) {
        // The average since the start: 40 of 100 files in 8 s is 5.0 files/s, so the other 60 show
        // 0:12 left.
        double rate = static_cast<double>(s.filesDone) / s.elapsedSeconds;
        char buf[32];
        std::snprintf(buf, sizeof buf, "  %.1f files/s", rate);
        out += buf;
        if (s.filesDone < s.filesTotal) {
            out += "  " + Duration(static_cast<double>(s.filesTotal - s.filesDone) / rate) + " left";
        }
    }
    return out;
}

ProgressBar::ProgressBar(std::ostream& err, bool enabled, size_t filesTotal, size_t batchesTotal)
    : err_(err), enabled_(enabled), start_(std::chrono::steady_clock::now()) {
    state_.filesTotal = filesTotal;
    state_.batchesTotal = batchesTotal;
}

void ProgressBar::Update(size_t filesDone, size_t batchesDone) {
    if (!enabled_) return;
    state_.filesDone = filesDone;
    state_.batchesDone = batchesDone;
    state_.elapsedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // "\r" and erase-to-end-of-line redraw the line in place.
    err_ << "\r" << FormatProgress(state_) << "\x1b[K" << std::flush;
    drawn_ = true;
}

void ProgressBar::Clear() {
    if (!drawn_) return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = false;
}

}  // namespace lumoreco::cli
