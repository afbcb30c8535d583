#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "InterruptCleanup.h"

namespace lumoreco::engine {

namespace {

// Written before the handlers are armed and only read inside them.
char gPath[PATH_MAX];
volatile sig_atomic_t gArmed = 0;

void OnStopSignal(int signo) {
    if (gArmed) ::unlink(gPath);
    // Die of the same signal, so the parent sees what happened.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signo);
    return set;
}

}  // namespace

void HoldStopSignals() {
    const sigset_t set = StopSignals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void RemoveOnInterrupt(const std::string& path) {
    if (path.size() < sizeof gPath) {
        std::memcpy(gPath, path.c_str(), path.size() + 1);
        gArmed = 1;
        struct sigaction action {};
        action.sa_handler = &OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (int signo : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signo, &action, nullptr);
    }
    const sigset_t set = StopSignals();
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ForgetInterruptCleanup() { gArmed = 0; }

}  // namespace lumoreco::engine
