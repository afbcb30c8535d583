// Down-mixes and resamples decoded frames to mono 16-bit at one rate, with the results of
// libswresample and its default filter. Float and 16-bit audio, mono or stereo, at a higher rate
// (44100 Hz, 48000 Hz and the like for 11025 Hz) goes through PolyphaseDownsampler, which gives
// the same samples faster once it has shown it does on this machine; everything else through
// libswresample. One
// object serves many files one after the other and keeps what it has set up while the input
// format stays the same; every stream still starts from a clean state, exactly as with a new
// resampler.
#ifndef LUMORECO_FP_MONO_RESAMPLER_H
#define LUMORECO_FP_MONO_RESAMPLER_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "PolyphaseDownsampler.h"

struct AVFrame;
struct SwrContext;

namespace lumoreco::fp {

class MonoResampler {
public:
    explicit MonoResampler(int outputRate);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    int OutputRate() const { return outputRate_; }

    // The next frame belongs to a new stream: nothing of the previous one is carried over.
    void StartStream() { streamStarted_ = false; }

    // Converts one frame. The samples stay valid until the next call; false when the frame
    // cannot be converted. A frame whose format differs from the one before starts the
    // conversion afresh, as a stream that changes its format midway needs.
    bool Convert(const AVFrame* frame, const int16_t** samples, int* count);

    // What the filter still holds at the end of the stream.
    void Flush(const int16_t** samples, int* count);

private:
    bool Configure(const AVFrame* frame);
    // The fast path for this input, set up and checked on first use; nullptr when it does not
    // apply or does not match.
    ExactDownsampler* FastPathFor(const AVFrame* frame);

    int outputRate_;
    SwrContext* context_ = nullptr;
    bool streamStarted_ = false;
    // What the context was set up for.
    int format_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    uint64_t layoutMask_ = 0;
    std::vector<int16_t> output_;
    // Fast paths set up so far (sample format, rate, channels), and the inputs for which there
    // is none or it was found not to match.
    struct FastPath {
        int format;
        int rate;
        int channels;
        std::unique_ptr<ExactDownsampler> path;  // nullptr: refused
    };
    std::vector<FastPath> fastPaths_;
    ExactDownsampler* fast_ = nullptr;  // the current stream's, when it takes that path
};

}  // namespace lumoreco::fp

#endif
