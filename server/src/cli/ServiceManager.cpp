/*
 * Reports the service's state to systemd and counts the processors this process may use.
 */
#include "cli/ServiceManager.h"

#include <sched.h>
#include <systemd/sd-daemon.h>

#include <thread>

namespace lumoreco::server {

void NotifyReady(const std::string& status) { sd_notify(0, ("READY=1\nSTATUS=" + status).c_str()); }

// NotifyReady has to follow once the reload is over, as systemd waits for READY=1.
void NotifyReloading() { sd_notify(0, "RELOADING=1"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

size_t AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    // Used when the affinity mask cannot be read; hardware_concurrency may return 0, hence the
    // minimum of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace lumoreco::server
