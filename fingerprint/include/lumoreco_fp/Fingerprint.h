// Audio fingerprints: decode a file with FFmpeg, feed Chromaprint, keep its raw words.
// The engine program fills records with the short form; the recognition server fingerprints its
// catalogue with the long form through the same code.
#ifndef LUMORECO_FP_FINGERPRINT_H
#define LUMORECO_FP_FINGERPRINT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoreco::fp {

// Words in a work record's fingerprint.
inline constexpr size_t kRecordWords = 256;

// Audio needed for kRecordWords words with Chromaprint's default algorithm (one word every 1365
// samples at 11025 Hz after a start-up of about 2.6 s), plus a margin.
inline constexpr double kRecordSeconds = 36.0;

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

// The record form: exactly kRecordWords words, zero-padded behind the real ones. Returns the
// number of real words (0 when the file could not be fingerprinted: all words stay zero).
size_t ComputeRecordFingerprint(const std::string& path, uint32_t (&words)[kRecordWords],
                                std::string* error = nullptr);

// FFmpeg reports damaged input on stderr by default. The engine keeps it quiet unless asked to
// be verbose; this sets FFmpeg's process-wide log level (warnings when enabled, nothing when not).
void SetDecoderLogging(bool enabled);

}  // namespace lumoreco::fp

#endif
