/*
 * Decodes an audio file to mono 16-bit samples and feeds them to Chromaprint as they come, giving
 * the raw fingerprint words. Compute turns seconds into a sample count for ComputeSamples, which
 * does the work; ComputeRecord fits that result into a fixed-size array. The resampler and the
 * Chromaprint context live in State and serve one file after another, so a Fingerprinter must not
 * work on two files at once.
 */
#include "lumoreco_fp/Fingerprint.h"

#include <chromaprint.h>

#include <algorithm>
#include <cmath>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "AudioDecoder.h"

namespace lumoreco::fp {

namespace {

// Longer requests are cut here; no catalogue needs more, and it keeps the sample count sane.
constexpr double kMaxSeconds = 3600.0;

struct ChromaprintFree {
    void operator()(ChromaprintContext* ctx) const { chromaprint_free(ctx); }
};

// Memory that Chromaprint allocated must go back through its own function, not delete.
struct ChromaprintDealloc {
    void operator()(uint32_t* words) const { chromaprint_dealloc(words); }
};

void SetError(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

}  // namespace

// Handing Chromaprint mono audio at exactly its own rate lets it skip its own down-mix and
// resampler, so the conversion happens once, in the decoder.
struct Fingerprinter::State {
    MonoResampler resampler{kSampleRate};
    std::unique_ptr<ChromaprintContext, ChromaprintFree> chromaprint;
};

Fingerprinter::Fingerprinter() : state_(std::make_unique<State>()) {}

// Defaulted here, where State is complete, as its unique_ptr needs.
Fingerprinter::~Fingerprinter() = default;

// FFmpeg has one log level for the whole process.
void SetDecoderLogging(bool enabled) { av_log_set_level(enabled ? AV_LOG_WARNING : AV_LOG_QUIET); }

bool Fingerprinter::Compute(const std::string& path, double maxSeconds, Fingerprint& out,
                            std::string* error) {
    // Negated so that NaN is refused along with zero and negative lengths.
    if (!(maxSeconds > 0)) {
        out = Fingerprint{};
        SetError(error, "no audio length asked for");
        return false;
    }
    // Cut before the multiplication, so even infinity gives a count that fits; rounding up makes
    // any positive length at least one sample.
    return ComputeSamples(
        path, static_cast<int64_t>(std::ceil(std::min(maxSeconds, kMaxSeconds) * kSampleRate)), out, error);
}

bool Fingerprinter::ComputeSamples(const std::string& path, int64_t maxSamples, Fingerprint& out,
                                   std::string* error) {
    out = Fingerprint{};
    if (error != nullptr) error->clear();

    AudioDecoder decoder(state_->resampler);
    if (!decoder.Open(path, error)) return false;

    if (!state_->chromaprint) state_->chromaprint.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    ChromaprintContext* ctx = state_->chromaprint.get();
    // Starting again resets every stage of the fingerprinter.
    if (ctx == nullptr || chromaprint_start(ctx, kSampleRate, 1) != 1) {
        SetError(error, "cannot start the fingerprinter");
        return false;
    }
    bool fed = true;
    const bool decoded = decoder.Decode(
        maxSamples,
        [&](const int16_t* samples, int count) {
            // After a failed feed the rest is decoded but not fed; the failure is reported once
            // decoding ends.
            if (fed && chromaprint_feed(ctx, samples, count) != 1) fed = false;
        },
        error);
    if (!decoded) return false;
    // Set before the checks below, so a later failure still reports how much was decoded.
    out.decodedSeconds = static_cast<double>(decoder.DeliveredSamples()) / kSampleRate;
    if (!fed || chromaprint_finish(ctx) != 1) {
        SetError(error, "the fingerprinter failed");
        return false;
    }

    uint32_t* raw = nullptr;
    int size = 0;
    const int got = chromaprint_get_raw_fingerprint(ctx, &raw, &size);
    // Owned from here on, so that a failed copy below does not leak it.
    const std::unique_ptr<uint32_t, ChromaprintDealloc> owned(raw);
    if (got != 1 || raw == nullptr) {
        SetError(error, "the fingerprinter gave no fingerprint");
        return false;
    }
    // A negative size would make the range run backwards.
    out.words.assign(raw, raw + std::max(size, 0));
    if (out.words.empty()) {
        SetError(error, "too little audio for a fingerprint");
        return false;
    }
    if (error != nullptr) error->clear();
    return true;
}

size_t Fingerprinter::ComputeRecord(const std::string& path, uint32_t (&words)[common::kFingerprintWords],
                                    std::string* error) {
    // Zeros stay in the tail of a short fingerprint and in all words after a failure.
    std::fill(std::begin(words), std::end(words), 0u);
    Fingerprint fp;
    if (!ComputeSamples(path, kRecordSamples, fp, error)) return 0;
    // A longer fingerprint is cut. A return of 0 means failure, as ComputeSamples succeeds only
    // with at least one word.
    const size_t real = std::min(fp.words.size(), common::kFingerprintWords);
    std::copy(fp.words.begin(), fp.words.begin() + static_cast<std::ptrdiff_t>(real), words);
    return real;
}

bool ComputeFingerprint(const std::string& path, double maxSeconds, Fingerprint& out, std::string* error) {
    return Fingerprinter().Compute(path, maxSeconds, out, error);
}

size_t ComputeRecordFingerprint(const std::string& path, uint32_t (&words)[common::kFingerprintWords],
                                std::string* error) {
    return Fingerprinter().ComputeRecord(path, words, error);
}

}  // namespace lumoreco::fp
