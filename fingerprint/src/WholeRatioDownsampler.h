// A faster equal of libswresample for the case that covers most music: float audio, mono or
// stereo, at a whole multiple of the output rate (44100 Hz to 11025 Hz). It gives the very same
// 16-bit samples as libswresample with its default filter: the filter is read off libswresample
// itself (its response to single impulses), the start and the end of a stream are extended by
// mirroring as libswresample extends them, and the dot products repeat its arithmetic exactly
// (DotKernels). Before it is used for an input rate it is checked against libswresample on a
// test signal fed in uneven pieces, start, end and all; if a single sample differs, Prepare
// says no and the caller keeps libswresample.
#ifndef LUMORECO_FP_WHOLE_RATIO_DOWNSAMPLER_H
#define LUMORECO_FP_WHOLE_RATIO_DOWNSAMPLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DotKernels.h"

namespace lumoreco::fp {

class WholeRatioDownsampler {
public:
    // Sets up for float input at inputRate with 1 or 2 channels (mono or left and right).
    // false when that case is not covered or the result would differ from libswresample's.
    bool Prepare(int inputRate, int outputRate, int channels);
    bool Prepared() const { return kernel_ != nullptr; }
    int InputRate() const { return inputRate_; }
    int Channels() const { return channels_; }

    // A new stream: nothing of the previous one is kept.
    void Start();

    // Takes count input samples: one plane per channel, or the channels interleaved in planes[0]
    // when not planar. Appends every output sample that can be computed so far.
    void Push(const float* const* planes, bool planar, size_t count, std::vector<int16_t>& out);

    // The end of the stream: appends the outputs still held back.
    void Flush(std::vector<int16_t>& out);

private:
    // One channel's samples: from position start on (negative: the mirrored beginning of the
    // stream), then zeros that the kernels may read past the end.
    struct Channel {
        std::vector<float> buffer;
        int64_t start = 0;
        int64_t received = 0;
        int64_t nextOutput = 0;
        bool mirrored = false;
    };

    bool Measure(int inputRate, int outputRate);
    bool MatchesLibrary(int inputRate, int outputRate);
    // One channel through the filter, float in and out.
    void PushChannel(Channel& channel, const float* samples, size_t stride, size_t count,
                     std::vector<float>& out);
    void FlushChannel(Channel& channel, std::vector<float>& out);
    void Produce(Channel& channel, std::vector<float>& out);
    static void Reset(Channel& channel);
    void Emit(std::vector<int16_t>& out);
    int64_t WindowStart(int64_t output) const { return ratio_ * output - offset_; }

    int inputRate_ = 0;
    int channels_ = 0;
    int64_t ratio_ = 0;
    int64_t length_ = 0;  // taps of the filter
    int64_t offset_ = 0;  // how far the first tap lies before the output's own input sample
    std::vector<float> taps_;
    DotKernel kernel_ = nullptr;

    Channel streams_[2];
    std::vector<float> filtered_[2];
};

}  // namespace lumoreco::fp

#endif
