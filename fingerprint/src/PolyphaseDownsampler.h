// A faster equal of libswresample for the cases that cover nearly all music: float or 16-bit
// audio, mono or stereo, at a rate above the output rate whose ratio to it is a fraction with a
// denominator of at most 1024 (44100 Hz to 11025 Hz is 4/1, 48000 Hz is 640/147). It gives the
// very same 16-bit samples as libswresample with its default filter: the filter bank is read off
// libswresample itself (its response to single impulses), the start and the end of a stream are
// extended by mirroring as libswresample extends them, and the dot products repeat its
// arithmetic exactly (DotKernels). Before it is used for an input it is checked against
// libswresample on a test signal fed in uneven pieces, start, end and all; if a single sample
// differs, Prepare says no and the caller keeps libswresample.
#ifndef LUMORECO_FP_POLYPHASE_DOWNSAMPLER_H
#define LUMORECO_FP_POLYPHASE_DOWNSAMPLER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DotKernels.h"

namespace lumoreco::fp {

// What the resampler sees of one: a stream goes in, 16-bit mono samples come out.
class ExactDownsampler {
public:
    virtual ~ExactDownsampler() = default;
    virtual int InputRate() const = 0;
    virtual int Channels() const = 0;
    // A new stream: nothing of the previous one is kept.
    virtual void Start() = 0;
    // Takes count input samples: one plane per channel, or the channels interleaved in planes[0]
    // when not planar. Appends every output sample that can be computed so far.
    virtual void Push(const uint8_t* const* planes, bool planar, size_t count, std::vector<int16_t>& out) = 0;
    // The end of the stream: appends the outputs still held back.
    virtual void Flush(std::vector<int16_t>& out) = 0;
};

// Sample is float (libswresample filters in float) or int16_t (it filters 16-bit input as
// integers when the output is 16-bit too).
template <typename Sample>
class PolyphaseDownsampler final : public ExactDownsampler {
public:
    // Sets up for input at inputRate with 1 or 2 channels (mono or left and right).
    // false when that case is not covered or the result would differ from libswresample's.
    bool Prepare(int inputRate, int outputRate, int channels);
    bool Prepared() const { return prepared_; }
    int InputRate() const override { return inputRate_; }
    int Channels() const override { return channels_; }

    void Start() override;
    void Push(const uint8_t* const* planes, bool planar, size_t count, std::vector<int16_t>& out) override;
    void Flush(std::vector<int16_t>& out) override;

private:
    // What one channel's filter gives: float for float, 16-bit (saturated) for 16-bit input.
    using Filtered = Sample;

    // One channel's samples: from position start on (negative: the mirrored beginning of the
    // stream), then zeros that the kernels may read past the end. The memory grows to what a
    // stream needs and stays; nothing in it is cleared or allocated again from frame to frame.
    struct Channel {
        std::unique_ptr<Sample[]> storage;
        size_t capacity = 0;
        size_t size = 0;  // samples held, the zeros behind them not counted
        int64_t start = 0;
        int64_t received = 0;
        int64_t nextOutput = 0;
        bool mirrored = false;
        // Room for more samples behind those held, and for the zeros behind them.
        Sample* Extend(size_t more);
        // Zeros behind the samples held.
        void Pad();
    };

    bool Measure(int inputRate, int outputRate);
    bool MatchesLibrary(int inputRate, int outputRate);
    bool FilterMatches(int inputRate, int outputRate);
    void PushChannel(Channel& channel, const Sample* samples, size_t count, std::vector<Filtered>& out);
    // count samples were written behind those the channel held.
    void Appended(Channel& channel, size_t count, std::vector<Filtered>& out);
    void FlushChannel(Channel& channel, std::vector<Filtered>& out);
    // The first output that cannot be computed yet from what the channel received.
    int64_t Ready(const Channel& channel) const;
    // Computes the outputs that can be; at the end of a stream all of them.
    void Produce(Channel& channel, std::vector<Filtered>& out, bool ending);
    // Outputs from on, count of them, from the channel's samples.
    void Filter(const Channel& channel, int64_t from, size_t count, Filtered* out);
    static void Reset(Channel& channel);
    void Emit(std::vector<int16_t>& out);
    // The first input sample of output n's window, and its row of the filter bank.
    int64_t WindowStart(int64_t output) const { return output * step_ / phases_ - offset_; }
    size_t Row(int64_t output) const { return static_cast<size_t>(output * step_ % phases_); }

    bool prepared_ = false;
    int inputRate_ = 0;
    int channels_ = 0;
    int64_t phases_ = 1;  // rows of the filter bank: the output rate over the two rates' divisor
    int64_t step_ = 0;    // input samples per output, in rows: the input rate over the divisor
    int64_t length_ = 0;  // taps of the filter
    int64_t offset_ = 0;  // how far the first tap lies before the output's own input sample
    size_t rowStride_ = 0;
    std::vector<Sample> bank_;  // phases_ rows of rowStride_ taps, zeros behind the filter
    NamedKernel kernel_{};      // float
    Int16DotKernel int16Kernel_ = nullptr;

    Channel streams_[2];
    std::vector<Filtered> filtered_[2];
};

// The fast path for this input when it applies and matches libswresample here; nullptr when not.
// format is an AVSampleFormat: float or 16-bit, planar or interleaved.
std::unique_ptr<ExactDownsampler> MakeExactDownsampler(int format, int inputRate, int outputRate,
                                                       int channels);

}  // namespace lumoreco::fp

#endif
