#include "cli/ShutdownSignals.h"

#include <csignal>

namespace lumoreco::server {

namespace {

sigset_t ShutdownSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
    const sigset_t set = ShutdownSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this] {
        const sigset_t waitSet = ShutdownSet();
        int signal = 0;
        if (sigwait(&waitSet, &signal) != 0) return;
        if (!closing_) onSignal_(signal);
    });
}

ShutdownSignals::~ShutdownSignals() {
    closing_ = true;
    // The signal is blocked everywhere, so it reaches the watcher's sigwait and nothing else;
    // when the watcher has already returned it stays pending and is discarded with the process.
    pthread_kill(watcher_.native_handle(), SIGTERM);
    watcher_.join();
}

}  // namespace lumoreco::server
