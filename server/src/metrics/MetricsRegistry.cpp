/*
 * Keeps named metrics and renders them in the Prometheus text format. A family holds one name's
 * help, type and series, keyed by label set; Counter and Histogram create a series on first use
 * and return the same object afterwards, while a gauge is a function called at each Render. The
 * registry's mutex guards the families, but observations go straight to the histogram, which has
 * its own atomics and lock.
 */
#include "metrics/MetricsRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace lumoreco::server {

namespace {

// Label values are quoted; a backslash, a quote and a line feed are escaped.
void AppendLabelValue(std::string& out, const std::string& value) {
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

// HELP texts escape a backslash and a line feed.
std::string HelpText(const std::string& help) {
    std::string out;
    for (const char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// The le label, given only for histogram bucket lines, goes last: a label route with value a and
// the bound 0.1 give {route="a",le="0.1"}. With neither labels nor le the braces are left out as
// well.
std::string LabelSet(const MetricLabels& labels, const std::string* le = nullptr) {
    if (labels.empty() && le == nullptr) return "";
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : labels) {
        if (!first) out += ',';
        first = false;
        out += name + "=\"";
        AppendLabelValue(out, value);
        out += '"';
    }
    if (le != nullptr) {
        if (!first) out += ',';
        out += "le=\"" + *le + "\"";
    }
    return out + "}";
}

std::string Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest text that reads back as the same number: bucket bounds stay "0.1".
    char text[40];
    // 17 significant digits are enough for any double to read back exactly, so the loop ends with
    // a faithful text: 0.1 stops at 15 digits, while 0.1 + 0.2 needs all 17 (0.30000000000000004).
    for (int digits = 15; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// Render passes the registry's Type cast to int, so these numbers have to stay in step with that
// enum.
const char* TypeName(int type) {
    switch (type) {
        case 0:
            return "counter";
        case 1:
            return "gauge";
        default:
            return "histogram";
    }
}

}  // namespace

std::vector<double> LatencyBuckets() {
    return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

// The extra bucket takes values above the last bound. The array's size is read from bounds_, not
// from the moved-from parameter, so bounds_ must be declared before buckets_.
MetricHistogram::MetricHistogram(std::vector<double> bounds)
    : bounds_(std::move(bounds)), buckets_(new std::atomic<uint64_t>[bounds_.size() + 1]) {
    // Observe searches the bounds by bisection, and Read sums the buckets in this order; both need
    // them ascending.
    std::sort(bounds_.begin(), bounds_.end());
    for (size_t k = 0; k <= bounds_.size(); ++k) buckets_[k].store(0);
}

void MetricHistogram::Observe(double value) {
    // The first bound not below the value, so a value equal to a bound counts in that bound's
    // bucket. With LatencyBuckets, 0.005 goes to bucket 3, 0.006 to bucket 4 and 20 to bucket 14,
    // the one past the bounds.
    const size_t bucket =
        static_cast<size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(sumMutex_);
    sum_ += value;
    ++count_;
}

MetricHistogram::Snapshot MetricHistogram::Read() const {
    Snapshot snapshot;
    {
        // Observe adds to its bucket before it takes this lock, so every observation counted here
        // is also in the buckets read below. The sum may lack observations that arrive in between.
        std::lock_guard<std::mutex> lock(sumMutex_);
        snapshot.sum = sum_;
        snapshot.count = count_;
    }
    // Each bucket stores only its own observations; the running total turns them into counts of
    // values at or below each bound. Stored 2, 0, 3 becomes 2, 2, 5.
    uint64_t running = 0;
    for (size_t k = 0; k <= bounds_.size(); ++k) {
        running += buckets_[k].load(std::memory_order_relaxed);
        snapshot.cumulative.push_back(running);
    }
    // Observations that came between the two reads: the +Inf bucket is the count, and no bucket
    // may exceed it.
    snapshot.count = std::max(snapshot.count, running);
    snapshot.cumulative.back() = snapshot.count;
    return snapshot;
}

// Takes no lock itself: the caller must hold mutex_. The first registration of a name fixes its
// type and help text; a later help text is ignored, and a later different type throws.
MetricsRegistry::Family& MetricsRegistry::FamilyOf(const std::string& name, const std::string& help,
                                                   Type type) {
    auto [it, made] = families_.try_emplace(name);
    if (made) {
        it->second.type = type;
        it->second.help = help;
    } else if (it->second.type != type) {
        throw std::logic_error("metric " + name + " registered with two types");
    }
    return it->second;
}

MetricCounter& MetricsRegistry::Counter(const std::string& name, const std::string& help,
                                        MetricLabels labels) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = FamilyOf(name, help, Type::Counter).counters[std::move(labels)];
    // The slot is empty only for a new label set. The series is held by pointer and is not erased
    // by any method here, so callers can keep the reference while the registry lives.
    if (!slot) slot = std::make_unique<MetricCounter>();
    return *slot;
}

MetricHistogram& MetricsRegistry::Histogram(const std::string& name, const std::string& help,
                                            const std::vector<double>& bounds, MetricLabels labels) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = FamilyOf(name, help, Type::Histogram).histograms[std::move(labels)];
    // The bounds count only when the series is created; a later call with other bounds gets the
    // existing histogram unchanged.
    if (!slot) slot = std::make_unique<MetricHistogram>(bounds);
    return *slot;
}

void MetricsRegistry::Gauge(const std::string& name, const std::string& help, std::function<double()> read,
                            const void* owner, MetricLabels labels) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike a counter, a gauge registered again under the same name and labels replaces the
    // earlier function and its owner.
    FamilyOf(name, help, Type::Gauge).gauges[std::move(labels)] = GaugeSource{std::move(read), owner};
}

// Render calls the gauges under the same mutex, so once this returns it no longer calls any
// function registered for the owner. An owner whose functions read its own state must call this
// before that state goes.
void MetricsRegistry::RemoveGauges(const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, family] : families_) {
        for (auto it = family.gauges.begin(); it != family.gauges.end();) {
            // erase invalidates the iterator and returns the next one, so the loop header does not
            // advance it.
            it = it->second.owner == owner ? family.gauges.erase(it) : std::next(it);
        }
    }
}

std::string MetricsRegistry::Render() const {
    // Held through the whole rendering, gauge functions included: one that called back into the
    // registry would deadlock on this mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& [name, family] : families_) {
        // RemoveGauges can leave a family with no series; its HELP and TYPE lines are then left
        // out too.
        if (family.counters.empty() && family.gauges.empty() && family.histograms.empty()) continue;
        out += "# HELP " + name + " " + HelpText(family.help) + "\n";
        out += "# TYPE " + name + " " + TypeName(static_cast<int>(family.type)) + "\n";
        for (const auto& [labels, counter] : family.counters)
            out += name + LabelSet(labels) + " " + std::to_string(counter->Value()) + "\n";
        for (const auto& [labels, gauge] : family.gauges)
            out += name + LabelSet(labels) + " " + Number(gauge.read()) + "\n";
        for (const auto& [labels, histogram] : family.histograms) {
            // One snapshot serves all lines of the series, so the +Inf bucket and _count always
            // agree.
            const auto snapshot = histogram->Read();
            const auto& bounds = histogram->Bounds();
            // Runs one past the bounds, for the +Inf bucket.
            for (size_t k = 0; k <= bounds.size(); ++k) {
                const std::string le = k < bounds.size() ? Number(bounds[k]) : "+Inf";
                out += name + "_bucket" + LabelSet(labels, &le) + " " +
                       std::to_string(snapshot.cumulative[k]) + "\n";
            }
            out += name + "_sum" + LabelSet(labels) + " " + Number(snapshot.sum) + "\n";
            out += name + "_count" + LabelSet(labels) + " " + std::to_string(snapshot.count) + "\n";
        }
    }
    return out;
}

}  // namespace lumoreco::server
