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

// The rate Chromaprint's default algorithm works at. Handing it mono audio at exactly this rate
// lets it skip its own down-mix and resampler, so the conversion happens once, in the decoder.
constexpr int kChromaprintRate = 11025;

// Longer requests are cut here; no catalogue needs more, and it keeps the sample count sane.
constexpr double kMaxSeconds = 3600.0;

struct ChromaprintFree {
    void operator()(ChromaprintContext* ctx) const { chromaprint_free(ctx); }
};

struct ChromaprintDealloc {
    void operator()(uint32_t* words) const { chromaprint_dealloc(words); }
};

void SetError(std::string* error, const char* text) {
    if (error != nullptr) *error = text;
}

}  // namespace

void SetDecoderLogging(bool enabled) { av_log_set_level(enabled ? AV_LOG_WARNING : AV_LOG_QUIET); }

bool ComputeFingerprint(const std::string& path, double maxSeconds, Fingerprint& out,
                        std::string* error) {
    out = Fingerprint{};
    if (error != nullptr) error->clear();
    if (!(maxSeconds > 0)) {
        SetError(error, "no audio length asked for");
        return false;
    }
    const auto maxSamples =
        static_cast<int64_t>(std::ceil(std::min(maxSeconds, kMaxSeconds) * kChromaprintRate));

    AudioDecoder decoder(kChromaprintRate);
    if (!decoder.Open(path, error)) return false;

    std::unique_ptr<ChromaprintContext, ChromaprintFree> ctx(
        chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    if (!ctx || chromaprint_start(ctx.get(), kChromaprintRate, 1) != 1) {
        SetError(error, "cannot start the fingerprinter");
        return false;
    }
    bool fed = true;
    const bool decoded = decoder.Decode(
        maxSamples,
        [&](const int16_t* samples, int count) {
            if (fed && chromaprint_feed(ctx.get(), samples, count) != 1) fed = false;
        },
        error);
    if (!decoded) return false;
    out.decodedSeconds = static_cast<double>(decoder.DeliveredSamples()) / kChromaprintRate;
    if (!fed || chromaprint_finish(ctx.get()) != 1) {
        SetError(error, "the fingerprinter failed");
        return false;
    }

    uint32_t* raw = nullptr;
    int size = 0;
    const int got = chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size);
    // Owned from here on, so that a failed copy below does not leak it.
    const std::unique_ptr<uint32_t, ChromaprintDealloc> owned(raw);
    if (got != 1 || raw == nullptr) {
        SetError(error, "the fingerprinter gave no fingerprint");
        return false;
    }
    out.words.assign(raw, raw + std::max(size, 0));
    if (out.words.empty()) {
        SetError(error, "too little audio for a fingerprint");
        return false;
    }
    if (error != nullptr) error->clear();
    return true;
}

size_t ComputeRecordFingerprint(const std::string& path, uint32_t (&words)[kRecordWords],
                                std::string* error) {
    std::fill(std::begin(words), std::end(words), 0u);
    Fingerprint fp;
    if (!ComputeFingerprint(path, kRecordSeconds, fp, error)) return 0;
    const size_t real = std::min(fp.words.size(), kRecordWords);
    std::copy(fp.words.begin(), fp.words.begin() + static_cast<std::ptrdiff_t>(real), words);
    return real;
}

}  // namespace lumoreco::fp
