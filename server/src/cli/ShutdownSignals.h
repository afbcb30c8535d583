// The signals of a running server. SIGINT and SIGTERM stop it; SIGHUP (what "systemctl reload" and
// logrotate send) asks it to re-open its log and re-read its settings, and never stops it. The
// signals are blocked in every thread (construct this before starting any) and taken by one
// watcher thread with sigwait, which calls the handlers as ordinary code: a handler may stop
// servers and take locks, which a signal handler may not.
#ifndef LUMORECO_SERVER_CLI_SHUTDOWN_SIGNALS_H
#define LUMORECO_SERVER_CLI_SHUTDOWN_SIGNALS_H

#include <pthread.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lumoreco::server {

class ShutdownSignals {
public:
    // onSignal runs at most once, on the watcher thread, with the signal's number; onReload, when
    // given, on every SIGHUP before that (without it SIGHUP is left as it was).
    explicit ShutdownSignals(std::function<void(int)> onSignal, std::function<void()> onReload = {});
    ~ShutdownSignals();  // ends the watcher; the handler is not called for that
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

private:
    std::function<void(int)> onSignal_;
    std::function<void()> onReload_;
    std::atomic<bool> closing_{false};
    std::thread watcher_;
};

}  // namespace lumoreco::server

#endif
