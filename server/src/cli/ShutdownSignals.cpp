#include "cli/ShutdownSignals.h"

#include <csignal>

namespace lumoreco::server {

namespace {

sigset_t WatchedSet(bool reload) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (reload) sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void(int)> onSignal, std::function<void()> onReload)
    : onSignal_(std::move(onSignal)), onReload_(std::move(onReload)) {
    const sigset_t set = WatchedSet(static_cast<bool>(onReload_));
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    watcher_ = std::thread([this, set] {
        while (true) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) return;
            if (closing_) return;
            if (signal == SIGHUP) {
                onReload_();
                continue;
            }
            onSignal_(signal);
            return;
        }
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
