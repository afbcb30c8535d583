// Counters, gauges and histograms of the running server, read by GET /metrics in the Prometheus
// text format (version 0.0.4).
//
// A metric is a family name with a fixed set of label values. Counter() and Histogram() find or
// make one and return a reference that stays valid as long as the registry: code on a hot path
// looks its metric up once and then only adds to it (an atomic add, no lock). A gauge is read
// when the metrics are rendered, from a function its owner registers; its owner removes it
// (RemoveGauges) before going away.
//
// Every name and label name must be a valid Prometheus identifier (the code's own words); label
// values may be any text and are escaped.
#ifndef LUMORECO_SERVER_METRICS_METRICS_REGISTRY_H
#define LUMORECO_SERVER_METRICS_METRICS_REGISTRY_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumoreco::server {

using MetricLabels = std::vector<std::pair<std::string, std::string>>;

class MetricCounter {
public:
    void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
    uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> value_{0};
};

class MetricHistogram {
public:
    // bounds: the upper bounds of the buckets, ascending; +Inf is implied.
    explicit MetricHistogram(std::vector<double> bounds);
    void Observe(double value);

    struct Snapshot {
        std::vector<uint64_t> cumulative;  // one per bound, then +Inf
        double sum = 0;
        uint64_t count = 0;
    };
    Snapshot Read() const;
    const std::vector<double>& Bounds() const { return bounds_; }

private:
    std::vector<double> bounds_;
    std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // not cumulative; the last is +Inf
    mutable std::mutex sumMutex_;                       // a double has no atomic add before C++20
    double sum_ = 0;
    uint64_t count_ = 0;
};

// Latency buckets in seconds, from a signature lookup (well under a millisecond) to the answer
// deadline (10 s).
std::vector<double> LatencyBuckets();

class MetricsRegistry {
public:
    MetricCounter& Counter(const std::string& name, const std::string& help, MetricLabels labels = {});
    MetricHistogram& Histogram(const std::string& name, const std::string& help,
                               const std::vector<double>& bounds, MetricLabels labels = {});
    // owner: any address that names who registered the gauge, for RemoveGauges.
    void Gauge(const std::string& name, const std::string& help, std::function<double()> read,
               const void* owner, MetricLabels labels = {});
    void RemoveGauges(const void* owner);

    // Every family, sorted by name, each with its HELP and TYPE lines.
    std::string Render() const;

private:
    enum class Type { Counter, Gauge, Histogram };
    struct GaugeSource {
        std::function<double()> read;
        const void* owner;
    };
    struct Family {
        Type type;
        std::string help;
        std::map<MetricLabels, std::unique_ptr<MetricCounter>> counters;
        std::map<MetricLabels, std::unique_ptr<MetricHistogram>> histograms;
        std::map<MetricLabels, GaugeSource> gauges;
    };
    Family& FamilyOf(const std::string& name, const std::string& help, Type type);

    mutable std::mutex mutex_;
    std::map<std::string, Family> families_;
};

}  // namespace lumoreco::server

#endif
