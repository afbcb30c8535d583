// What a running server tells systemd (a unit of Type=notify) through libsystemd's sd_notify:
// ready once it listens with its index in place, reloading and ready again around a SIGHUP,
// stopping on the way out. Without NOTIFY_SOCKET (not started by systemd) each call does nothing.
#ifndef LUMORECO_SERVER_CLI_SERVICE_MANAGER_H
#define LUMORECO_SERVER_CLI_SERVICE_MANAGER_H

#include <cstddef>
#include <string>

namespace lumoreco::server {

void NotifyReady(const std::string& status);
void NotifyReloading();
void NotifyStopping();

// The processors this process may run on (its affinity mask: taskset, systemd's CPUAffinity=,
// a container's cpuset), at least 1.
size_t AllowedProcessors();

}  // namespace lumoreco::server

#endif
