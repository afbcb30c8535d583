/*
 * Spreads the records of one exchange file over threads that share a single queue object. Each
 * thread claims indexes from an atomic counter, so no record is handled twice and no lock is held
 * while audio is decoded. The first read or write failure is kept with its reason, and its flag
 * makes the other workers stop at their next claim. The outcome is read only after the threads
 * have been joined.
 */
#include "FingerprintJobs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "lumoreco_fp/Fingerprint.h"

namespace lumoreco::engine {

namespace {

class RecordQueue {
public:
    RecordQueue(const ExchangeFile& file, bool verbose) : file_(file), verbose_(verbose) {}

    void Work() {
        // Only allocation can throw here; a worker that cannot even start fails the run cleanly.
        try {
            WorkThrough();
        } catch (const std::exception& e) {
            Fail(std::string("a worker failed: ") + e.what());
        }
    }

    bool Failed(std::string* error) const {
        if (!failed_.load()) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        *error = error_;
        return true;
    }

private:
    void WorkThrough() {
        RECO_ITEM item;
        // One per worker, kept across its records so that its setup can be reused; it must not be
        // shared between threads.
        fp::Fingerprinter fingerprinter;
        for (;;) {
            // With 3 records and 2 workers, indexes 0 to 2 are processed, then each worker claims
            // one past the end (3 and 4) and returns.
            const uint32_t index = next_.fetch_add(1);
            if (index >= file_.Count() || failed_.load()) return;
            if (!file_.ReadRecord(index, &item)) {
                Fail("cannot read record " + std::to_string(index) + " of the exchange file");
                return;
            }
            FillFingerprint(fingerprinter, index, &item);
            if (!file_.WriteRecord(index, item)) {
                Fail("cannot write record " + std::to_string(index) + " of the new exchange file");
                return;
            }
        }
    }

    void FillFingerprint(fp::Fingerprinter& fingerprinter, uint32_t index, RECO_ITEM* item) {
        const std::string path = RecordPath(*item);
        std::string reason;
        size_t real = 0;
        try {
            real = fingerprinter.ComputeRecord(path, item->fingerprint, &reason);
        } catch (const std::exception& e) {
            // The exception may have come after some words were written; clearing them keeps a
            // failed record all zero.
            std::memset(item->fingerprint, 0, sizeof item->fingerprint);
            real = 0;
            reason = e.what();
        }
        if (!verbose_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (real > 0) {
            std::fprintf(stderr, "recoEngine: record %u: %zu of %zu words real: %s\n", index, real,
                         common::kFingerprintWords, path.c_str());
        } else {
            std::fprintf(stderr, "recoEngine: record %u: no fingerprint (%s): %s\n", index, reason.c_str(),
                         path.c_str());
        }
    }

    void Fail(std::string reason) {
        std::lock_guard<std::mutex> lock(mutex_);
        // exchange returns the old value, so only the first reason is stored. Failed may see the
        // flag before the text is there, but then waits for this mutex.
        if (!failed_.exchange(true)) error_ = std::move(reason);
    }

    const ExchangeFile& file_;
    const bool verbose_;
    std::atomic<uint32_t> next_{0};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::string error_;
};

}  // namespace

bool FingerprintAllRecords(const ExchangeFile& file, unsigned workers, bool verbose, std::string* error) {
    RecordQueue queue(file, verbose);
    std::vector<std::thread> pool;
    if (workers > 1) {
        pool.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            // A system short of threads refuses some: the ones that did start share the records,
            // rather than the engine dying with its replacement file left behind.
            try {
                pool.emplace_back([&queue] { queue.Work(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    // Covers 0 or 1 workers as well as a system that refused even the first thread.
    if (pool.empty()) queue.Work();
    for (auto& t : pool) t.join();
    return !queue.Failed(error);
}

}  // namespace lumoreco::engine
