// Audio fingerprints: decode a file with FFmpeg, feed Chromaprint, keep its raw words.
// The engine program fills records with the short form; the recognition server fingerprints its
// catalogue with the long form through the same code.
#ifndef LUMORECO_FP_FINGERPRINT_H
#define LUMORECO_FP_FINGERPRINT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/FingerprintLength.h"

namespace lumoreco::fp {

// The rate the audio is fingerprinted at (Chromaprint's default algorithm).
inline constexpr int kSampleRate = 11025;

// Audio the record form reads: exactly what common::kFingerprintWords words need. Chromaprint's default
// algorithm cuts frames of 4096 samples every 1365 samples and needs 19 frames for its first
// word, one more for each word after it. Reading more would only be thrown away: the words of a
// longer read start with exactly these.
inline constexpr int64_t kRecordSamples =
    4096 + (static_cast<int64_t>(common::kFingerprintWords) + 18) * 1365;
inline constexpr double kRecordSeconds = static_cast<double>(kRecordSamples) / kSampleRate;  // 34.3 s

// The catalogue's long form.
inline constexpr double kCatalogueSeconds = 120.0;

struct Fingerprint {
    std::vector<uint32_t> words;  // Chromaprint's raw words, at most what maxSeconds yields
    double decodedSeconds = 0;    // audio actually fed
};

// Decodes at most maxSeconds of the file's main audio stream (FFmpeg's best audio stream) and
// fingerprints it; the rest of the file is not read. false, with a one-line reason in *error when
// given, when the file cannot be opened or decoded or yields no word at all. Only regular files
// are opened. Each call has its own decoder, so calls may run on several threads at once.
bool ComputeFingerprint(const std::string& path, double maxSeconds, Fingerprint& out,
                        std::string* error = nullptr);

// The record form: exactly common::kFingerprintWords words, zero-padded behind the real ones. Returns the
// number of real words (0 when the file could not be fingerprinted: all words stay zero).
size_t ComputeRecordFingerprint(const std::string& path, uint32_t (&words)[common::kFingerprintWords],
                                std::string* error = nullptr);

// The same as the functions above for one file after another on one thread: the resampler's
// filter and the fingerprinter are set up once and reused while the input format stays the
// same, with results identical to the functions'. One object per thread.
class Fingerprinter {
public:
    Fingerprinter();
    ~Fingerprinter();
    Fingerprinter(const Fingerprinter&) = delete;
    Fingerprinter& operator=(const Fingerprinter&) = delete;

    bool Compute(const std::string& path, double maxSeconds, Fingerprint& out, std::string* error = nullptr);
    size_t ComputeRecord(const std::string& path, uint32_t (&words)[common::kFingerprintWords],
                         std::string* error = nullptr);

private:
    struct State;
    bool ComputeSamples(const std::string& path, int64_t maxSamples, Fingerprint& out, std::string* error);
    std::unique_ptr<State> state_;
};

// FFmpeg reports damaged input on stderr by default. The engine keeps it quiet unless asked to
// be verbose; this sets FFmpeg's process-wide log level (warnings when enabled, nothing when not).
void SetDecoderLogging(bool enabled);

}  // namespace lumoreco::fp

#endif
