// The front's side of the partitions: every round sends one request to every partition's
// server at once (libcurl's multi interface, one event loop on the calling thread) and waits
// for all of them, at most until the request's deadline or the partition time-out, whichever
// comes first. Each request names the client it is made for in X-Forwarded-For, which the
// partitions believe from the front when they name it in --trusted-proxy.
//
// Handles (and with them their open connections) are kept between rounds, one set per round in
// flight, so a busy front does not open a connection per request.
#ifndef LUMORECO_SERVER_SERVICE_PARTITION_CLIENT_H
#define LUMORECO_SERVER_SERVICE_PARTITION_CLIENT_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "matching/MatcherParams.h"
#include "service/FingerprintFanOut.h"
#include "wire/PartitionWire.h"

namespace lumoreco::server {

// The partition servers' URLs from a comma-separated list; false with the reason for an entry
// that is not an http:// or https:// URL, or for no entry at all.
bool ParsePartitionUrls(const std::string& list, std::vector<std::string>& urls, std::string& error);

class PartitionClient final : public FingerprintFanOut {
public:
    // matcher: the settings the partitions match with, whose stages and decision the front runs.
    PartitionClient(std::vector<std::string> urls, std::chrono::milliseconds timeout,
                    matching::MatcherParams matcher = {});
    ~PartitionClient() override;
    PartitionClient(const PartitionClient&) = delete;
    PartitionClient& operator=(const PartitionClient&) = delete;

    bool MatchAll(const RequestContext& context, const std::vector<std::vector<uint32_t>>& fingerprints,
                  std::vector<PartitionMatch>& best, std::string& failure) override;
    size_t IndexedSongs() const override;

    // One round without fingerprints: whether every partition answers, and what it serves; a
    // line for the log.
    std::string Probe();

    const std::vector<std::string>& Urls() const { return urls_; }

private:
    struct Round;
    // One round to every partition; answers receives one answer per partition.
    bool Ask(const RequestContext& context, const std::vector<PartitionQuery>& fingerprints,
             std::vector<PartitionAnswer>& answers, std::string& failure);
    std::unique_ptr<Round> TakeRound();
    void GiveBack(std::unique_ptr<Round> round);

    const std::vector<std::string> urls_;
    const std::chrono::milliseconds timeout_;
    const matching::MatcherParams matcher_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Round>> idle_;
    std::unique_ptr<std::atomic<size_t>[]> songs_;  // per partition, as it last reported
};

}  // namespace lumoreco::server

#endif
