// Clean shutdown on SIGINT and SIGTERM. The signals are blocked in every thread (construct this
// before starting any) and taken by one watcher thread with sigwait, which calls the handler as
// ordinary code: a handler may stop servers and take locks, which a signal handler may not.
#ifndef LUMORECO_SERVER_CLI_SHUTDOWN_SIGNALS_H
#define LUMORECO_SERVER_CLI_SHUTDOWN_SIGNALS_H

#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lumoreco::server {

class ShutdownSignals {
public:
    // onSignal runs at most once, on the watcher thread, with the signal's number.
    explicit ShutdownSignals(std::function<void(int)> onSignal);
    ~ShutdownSignals();  // ends the watcher; the handler is not called for that
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::atomic<bool> closing_{false};
    std::thread watcher_;
};

}  // namespace lumoreco::server

#endif
