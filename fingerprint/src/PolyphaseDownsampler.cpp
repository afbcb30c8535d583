#include "PolyphaseDownsampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace lumoreco::fp {

namespace {

// Zeros kept behind the last sample: the kernels read whole groups of 8 taps, the last of them
// partly past the filter's end (those taps are zero).
constexpr size_t kSlack = 16;
// Consumed samples are dropped from the front of the buffer once there are this many.
// Small, so that what the kernels read stays in the processor's caches.
constexpr int64_t kCompactAfter = 1 << 13;
// libswresample's defaults, which the filter length and the bank follow. Rate ratios that are a
// fraction with a denominator up to its phase count are resampled exactly by that fraction.
constexpr double kDefaultCutoff = 0.97;
constexpr int kDefaultFilterSize = 32;
constexpr int64_t kMaxPhases = 1024;
// Beyond this the filter grows long and the input is no music file's.
constexpr int64_t kMaxRatio = 16;
// A larger bank (an odd rate far above the output's) costs more to read off and to keep than it
// saves; libswresample does such files. 48 kHz takes 21168 taps, 32 kHz 42336.
constexpr int64_t kMaxBankTaps = 1 << 16;
// With more than one row, outputs are computed in multiples of this many rounds of all rows (the
// kernels' width).
constexpr size_t kRoundsAtOnce = 8;

template <typename Sample>
struct SampleFormats;
template <>
struct SampleFormats<float> {
    static constexpr AVSampleFormat kPlanar = AV_SAMPLE_FMT_FLTP;
    static constexpr AVSampleFormat kInterleaved = AV_SAMPLE_FMT_FLT;
    static constexpr float kImpulse = 1.0f;
};
template <>
struct SampleFormats<int16_t> {
    static constexpr AVSampleFormat kPlanar = AV_SAMPLE_FMT_S16P;
    static constexpr AVSampleFormat kInterleaved = AV_SAMPLE_FMT_S16;
    // (32767 t + 2^14) >> 15 is t itself for every |t| < 2^14: the response is the tap.
    static constexpr int16_t kImpulse = 32767;
};

struct SwrFree {
    void operator()(SwrContext* s) const {
        SwrContext* p = s;
        swr_free(&p);
    }
};
using Swr = std::unique_ptr<SwrContext, SwrFree>;

Swr MakeProbe(int inputRate, int outputRate, int channels, AVSampleFormat in, AVSampleFormat out) {
    AVChannelLayout input{};
    av_channel_layout_default(&input, channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* s = nullptr;
    const int rc = swr_alloc_set_opts2(&s, &mono, out, outputRate, &input, in, inputRate, 0, nullptr);
    av_channel_layout_uninit(&input);
    if (rc < 0 || s == nullptr || swr_init(s) < 0) {
        swr_free(&s);
        return nullptr;
    }
    return Swr(s);
}

// Feeds libswresample the way MonoResampler does, in the given pieces, then flushes it; the
// output as samples of type Out.
template <typename In, typename Out>
bool RunLibrary(SwrContext* s, const std::vector<const In*>& planes, bool planar, int channels, size_t total,
                const std::vector<size_t>& pieces, std::vector<Out>& out) {
    out.clear();
    size_t at = 0;
    for (size_t p = 0; at < total; ++p) {
        const size_t n = std::min(pieces[p % pieces.size()], total - at);
        const int capacity = swr_get_out_samples(s, static_cast<int>(n));
        std::vector<Out> chunk(static_cast<size_t>(std::max(capacity, 0)) + 1);
        const uint8_t* in[8] = {};
        for (int c = 0; c < (planar ? channels : 1); ++c) {
            in[c] = reinterpret_cast<const uint8_t*>(planes[static_cast<size_t>(c)] +
                                                     at * (planar ? 1 : channels));
        }
        uint8_t* dst = reinterpret_cast<uint8_t*>(chunk.data());
        const int got = swr_convert(s, &dst, capacity, in, static_cast<int>(n));
        if (got < 0) return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        at += n;
    }
    const int capacity = std::max(swr_get_out_samples(s, 0), 0) + 64;
    std::vector<Out> chunk(static_cast<size_t>(capacity));
    uint8_t* dst = reinterpret_cast<uint8_t*>(chunk.data());
    const int got = swr_convert(s, &dst, capacity, nullptr, 0);
    if (got < 0) return false;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    return true;
}

// Test signals: noise, and stretches that drive the filter beyond full scale as decoders do
// (floats past 1, 16-bit square waves at full scale whose overshoot saturates).
std::vector<float> TestSignal(size_t count, uint32_t seed, float*) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float v = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        x[i] = (i / 500) % 7 == 3 ? v * 2.5f : v;
    }
    return x;
}

std::vector<int16_t> TestSignal(size_t count, uint32_t seed, int16_t*) {
    std::vector<int16_t> x(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const int32_t noise = static_cast<int32_t>(seed) >> 16;
        x[i] = static_cast<int16_t>((i / 500) % 7 == 3   ? ((i / 40) % 2 == 0 ? 32767 : -32768)
                                    : (i / 500) % 7 == 5 ? noise
                                                         : noise / 3);
    }
    return x;
}

template <typename Sample>
std::vector<Sample> TestSignalOf(size_t count, uint32_t seed) {
    return TestSignal(count, seed, static_cast<Sample*>(nullptr));
}

// Float to 16-bit as libswresample converts: scaled by 32768, rounded to nearest even,
// saturated. (Beyond +-65536 its vector and scalar paths disagree with each other; no decoder
// produces such samples.)
void ToSamples(const float* in, size_t count, int16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    for (; i + 8 <= count; i += 8) {
        const __m128i lo = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), scale));
        const __m128i hi = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i + 4), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        const long v = std::lrintf(in[i] * 32768.0f);
        out[i] = static_cast<int16_t>(std::clamp<long>(v, -32768, 32767));
    }
}

// The two channels mixed, each at half, and converted in one pass; the same multiplies and
// additions as one after the other, four lanes at a time.
void MixToSamples(const float* left, const float* right, size_t count, int16_t* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 scale = _mm_set1_ps(32768.0f);
    for (; i + 8 <= count; i += 8) {
        const __m128 lo =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(left + i), half), _mm_mul_ps(_mm_loadu_ps(right + i), half));
        const __m128 hi = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(left + i + 4), half),
                                     _mm_mul_ps(_mm_loadu_ps(right + i + 4), half));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + i),
            _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(lo, scale)), _mm_cvtps_epi32(_mm_mul_ps(hi, scale))));
    }
#endif
    for (; i < count; ++i) {
        const float mixed = left[i] * 0.5f + right[i] * 0.5f;
        ToSamples(&mixed, 1, out + i);
    }
}

void Deinterleave(const float* in, size_t count, float* left, float* right) {
    for (size_t i = 0; i < count; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
}

void Deinterleave(const int16_t* in, size_t count, int16_t* left, int16_t* right) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 8));
        // Left is the low half of each 32-bit pair, right the high half; both sign-extended and packed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(left + i),
                         _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(right + i),
                         _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16)));
    }
#endif
    for (; i < count; ++i) {
        left[i] = in[2 * i];
        right[i] = in[2 * i + 1];
    }
}

void ToSamples(const int16_t* in, size_t count, int16_t* out) {
    if (count > 0) std::memcpy(out, in, count * sizeof *in);
}

// 16-bit channels mixed with weights of a half in 15 fractional bits, rounded:
// (2^14 l + 2^14 r + 2^14) >> 15, which is (l + r + 1) >> 1 and never leaves the range.
void MixToSamples(const int16_t* left, const int16_t* right, size_t count, int16_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((left[i] + right[i] + 1) >> 1);
}

}  // namespace

template <typename Sample>
bool PolyphaseDownsampler<Sample>::Prepare(int inputRate, int outputRate, int channels) {
    prepared_ = false;
    inputRate_ = inputRate;
    channels_ = channels;
    if (outputRate <= 0 || inputRate <= outputRate || (channels != 1 && channels != 2)) return false;
    const int64_t divisor = std::gcd(inputRate, outputRate);
    phases_ = outputRate / divisor;
    step_ = inputRate / divisor;
    if (phases_ > kMaxPhases || step_ > kMaxRatio * phases_) return false;
    const double factor = std::min(outputRate * kDefaultCutoff / inputRate, 1.0);
    length_ = std::max(static_cast<int64_t>(std::ceil(kDefaultFilterSize / factor)), int64_t{1});
    offset_ = (length_ - 1) / 2;
    const int64_t alignment = std::is_same_v<Sample, int16_t> ? static_cast<int64_t>(kInt16TapAlignment) : 8;
    rowStride_ = static_cast<size_t>((length_ + alignment - 1) / alignment * alignment);
    if (phases_ * static_cast<int64_t>(rowStride_) > kMaxBankTaps) return false;
    prepared_ = Measure(inputRate, outputRate) && MatchesLibrary(inputRate, outputRate);
    return prepared_;
}

// The filter bank as libswresample applies it: its response to impulses, one at every position
// of an input sample relative to the outputs (the pattern repeats every step_ input samples).
template <typename Sample>
bool PolyphaseDownsampler<Sample>::Measure(int inputRate, int outputRate) {
    const Swr probe = MakeProbe(inputRate, outputRate, 1, SampleFormats<Sample>::kPlanar,
                                SampleFormats<Sample>::kInterleaved);
    if (!probe) return false;
    // Impulses further apart than the filter is long; a spacing prime to step_ puts step_ of them
    // at every position (mod step_).
    int64_t spacing = length_ + 1;
    while (std::gcd(spacing, step_) != 1) ++spacing;
    const int64_t first = 4 * length_;
    std::vector<Sample> x(static_cast<size_t>(first + step_ * spacing + 4 * length_), Sample{});
    for (int64_t r = 0; r < step_; ++r)
        x[static_cast<size_t>(first + r * spacing)] = SampleFormats<Sample>::kImpulse;
    std::vector<Sample> response;
    if (!RunLibrary(probe.get(), std::vector<const Sample*>{x.data()}, true, 1, x.size(), {x.size()},
                    response)) {
        return false;
    }

    bank_.assign(static_cast<size_t>(phases_) * rowStride_ + kSlack, Sample{});
    std::vector<bool> known(static_cast<size_t>(phases_ * length_), false);
    for (int64_t n = 0; n < static_cast<int64_t>(response.size()); ++n) {
        const int64_t window = WindowStart(n);
        const int64_t r =
            (window + length_ - 1 - first) / spacing;  // the last impulse up to the window's end
        if (window + length_ - 1 < first || r >= step_) continue;
        const int64_t at = first + r * spacing;
        if (at < window) continue;
        const Sample value = response[static_cast<size_t>(n)];
        if constexpr (std::is_same_v<Sample, int16_t>) {
            if (value >= 16383 || value <= -16383) return false;  // the response may not be the tap
        }
        const size_t tap = static_cast<size_t>(at - window);
        const size_t slot = Row(n) * static_cast<size_t>(length_) + tap;
        const size_t place = Row(n) * rowStride_ + tap;
        if (known[slot] && std::memcmp(&bank_[place], &value, sizeof value) != 0) return false;
        bank_[place] = value;
        known[slot] = true;
    }
    return std::all_of(known.begin(), known.end(), [](bool k) { return k; });
}

template <typename Sample>
bool PolyphaseDownsampler<Sample>::FilterMatches(int inputRate, int outputRate) {
    // Uneven pieces, from single samples to more than a decoder's frame.
    const std::vector<size_t> pieces = {1, 2, 3, 7, 64, 133, 1152, 700, 5, 4096, 31, 1024};
    // Several lengths, so that the stream ends at many positions between two outputs.
    std::vector<size_t> lengths;
    for (int64_t d = 0; d < std::min<int64_t>(step_, 24); ++d)
        lengths.push_back(static_cast<size_t>(9000 + d));
    lengths.push_back(static_cast<size_t>(length_ + 1));
    lengths.push_back(static_cast<size_t>(3 * length_ + 5));
    const Swr mono = MakeProbe(inputRate, outputRate, 1, SampleFormats<Sample>::kPlanar,
                               SampleFormats<Sample>::kInterleaved);
    if (!mono) return false;
    std::vector<Sample> expected;
    std::vector<Filtered> got;
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::vector<Sample> x = TestSignalOf<Sample>(lengths[i], static_cast<uint32_t>(i + 1));
        if (swr_init(mono.get()) < 0 || !RunLibrary(mono.get(), std::vector<const Sample*>{x.data()}, true, 1,
                                                    x.size(), pieces, expected)) {
            return false;
        }
        Start();
        got.clear();
        for (size_t at = 0, p = 0; at < x.size(); ++p) {
            const size_t n = std::min(pieces[p % pieces.size()], x.size() - at);
            PushChannel(streams_[0], x.data() + at, n, got);
            at += n;
        }
        FlushChannel(streams_[0], got);
        if (got.size() != expected.size() ||
            std::memcmp(got.data(), expected.data(), got.size() * sizeof(Sample)) != 0) {
            return false;
        }
    }
    return true;
}

template <typename Sample>
bool PolyphaseDownsampler<Sample>::MatchesLibrary(int inputRate, int outputRate) {
    if constexpr (std::is_same_v<Sample, float>) {
        NamedKernel kernels[4];
        const size_t available = AvailableDotKernels(kernels, 4);
        bool found = false;
        for (size_t k = 0; k < available && !found; ++k) {
            kernel_ = kernels[k];
            found = FilterMatches(inputRate, outputRate);
        }
        if (!found) return false;
    } else {
        int16Kernel_ = BestInt16Kernel();
        if (!FilterMatches(inputRate, outputRate)) return false;
    }

    // The whole road to 16-bit samples, the down-mix included, planar and interleaved.
    const std::vector<size_t> pieces = {1, 2, 3, 7, 64, 133, 1152, 700, 5, 4096, 31, 1024};
    for (const bool planar : {true, false}) {
        const Swr full = MakeProbe(
            inputRate, outputRate, channels_,
            planar ? SampleFormats<Sample>::kPlanar : SampleFormats<Sample>::kInterleaved, AV_SAMPLE_FMT_S16);
        if (!full) return false;
        const size_t count = 30001;
        std::vector<std::vector<Sample>> channelData;
        for (int c = 0; c < channels_; ++c) {
            channelData.push_back(TestSignalOf<Sample>(count * (planar ? 1 : channels_), 7u + c));
        }
        std::vector<const Sample*> planes;
        for (const auto& d : channelData) planes.push_back(d.data());
        std::vector<int16_t> expected16, got16;
        if (!RunLibrary(full.get(), planes, planar, channels_, count, pieces, expected16)) return false;
        Start();
        for (size_t at = 0, p = 0; at < count; ++p) {
            const size_t n = std::min(pieces[p % pieces.size()], count - at);
            std::vector<const uint8_t*> from;
            for (const Sample* plane : planes) {
                from.push_back(reinterpret_cast<const uint8_t*>(plane + at * (planar ? 1 : channels_)));
            }
            Push(from.data(), planar, n, got16);
            at += n;
        }
        Flush(got16);
        if (got16 != expected16) return false;
    }
    Start();
    return true;
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Start() {
    for (Channel& channel : streams_) Reset(channel);
}

// Back to the start of a stream, keeping the buffer's memory for the next one.
template <typename Sample>
void PolyphaseDownsampler<Sample>::Reset(Channel& channel) {
    channel.size = 0;
    channel.start = 0;
    channel.received = 0;
    channel.nextOutput = 0;
    channel.mirrored = false;
}

template <typename Sample>
Sample* PolyphaseDownsampler<Sample>::Channel::Extend(size_t more) {
    const size_t needed = size + more + kSlack;
    if (needed > capacity) {
        const size_t grown = std::max(needed, 2 * capacity);
        std::unique_ptr<Sample[]> larger(new Sample[grown]);
        if (size > 0) std::memcpy(larger.get(), storage.get(), size * sizeof(Sample));
        storage = std::move(larger);
        capacity = grown;
    }
    return storage.get() + size;
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Channel::Pad() {
    std::fill(storage.get() + size, storage.get() + size + kSlack, Sample{});
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::PushChannel(Channel& channel, const Sample* samples, size_t count,
                                               std::vector<Filtered>& out) {
    std::memcpy(channel.Extend(count), samples, count * sizeof(Sample));
    Appended(channel, count, out);
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Appended(Channel& channel, size_t count, std::vector<Filtered>& out) {
    channel.size += count;
    channel.received += static_cast<int64_t>(count);
    if (!channel.mirrored && channel.received >= length_ + 1) {
        // The stream starts mirrored about its first sample: x[-n] = x[n].
        const auto front = static_cast<size_t>(length_);
        Sample* held = channel.Extend(front) - channel.size;
        std::memmove(held + front, held, channel.size * sizeof(Sample));
        for (size_t n = 1; n <= front; ++n) held[front - n] = held[front + n];
        channel.size += front;
        channel.start = -length_;
        channel.mirrored = true;
    }
    channel.Pad();
    if (channel.mirrored) Produce(channel, out, false);
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::FlushChannel(Channel& channel, std::vector<Filtered>& out) {
    // A stream shorter than the filter gives nothing; it is far too short for a fingerprint.
    if (channel.mirrored) {
        // The end is mirrored too, about half as far as what is still held or the filter's length:
        // what libswresample still holds, which has computed every output it could.
        const int64_t held = channel.received - WindowStart(Ready(channel));
        const auto mirrored = static_cast<size_t>((std::min(held, length_) + 1) / 2);
        Sample* end = channel.Extend(mirrored);
        for (size_t i = 0; i < mirrored; ++i) end[i] = end[-1 - static_cast<std::ptrdiff_t>(i)];
        channel.size += mirrored;
        channel.received += static_cast<int64_t>(mirrored);
        channel.Pad();
        Produce(channel, out, true);
    }
    Reset(channel);
}

// Outputs of one row of the bank lie step_ input samples apart and share their taps, so the
// kernels compute one row's outputs side by side: every phases_-th output from from + j on.
template <typename Sample>
void PolyphaseDownsampler<Sample>::Filter(const Channel& channel, int64_t from, size_t count, Filtered* out) {
    const auto rows = static_cast<size_t>(phases_);
    for (size_t j = 0; j < std::min(rows, count); ++j) {
        const int64_t output = from + static_cast<int64_t>(j);
        const Sample* window = channel.storage.get() + (WindowStart(output) - channel.start);
        const Sample* taps = bank_.data() + Row(output) * rowStride_;
        const size_t outputs = (count - j + rows - 1) / rows;
        if constexpr (std::is_same_v<Sample, float>) {
            kernel_.kernel(window, static_cast<size_t>(step_), taps, static_cast<size_t>(length_), out + j,
                           rows, outputs);
        } else {
            int16Kernel_(window, static_cast<size_t>(step_), taps, static_cast<size_t>(length_), out + j,
                         rows, outputs);
        }
    }
}

template <typename Sample>
int64_t PolyphaseDownsampler<Sample>::Ready(const Channel& channel) const {
    if (WindowStart(channel.nextOutput) + length_ > channel.received) return channel.nextOutput;
    // One past the last output whose window ends within what was received.
    return ((channel.received - length_ + offset_ + 1) * phases_ + step_ - 1) / step_;
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Produce(Channel& channel, std::vector<Filtered>& out, bool ending) {
    auto count = static_cast<size_t>(Ready(channel) - channel.nextOutput);
    if (count == 0) return;
    if (phases_ > 1 && !ending) {
        // Whole rounds of the bank, enough of them for the kernels to work side by side; the
        // rest waits for more input.
        const auto rounds = count / static_cast<size_t>(phases_) / kRoundsAtOnce * kRoundsAtOnce;
        if (rounds == 0) return;
        count = rounds * static_cast<size_t>(phases_);
    }
    const size_t at = out.size();
    out.resize(at + count);
    Filter(channel, channel.nextOutput, count, out.data() + at);
    channel.nextOutput += static_cast<int64_t>(count);
    const int64_t consumed = WindowStart(channel.nextOutput) - channel.start;
    // Moving what is still held must cost little against what is dropped.
    const int64_t held = static_cast<int64_t>(channel.size) - consumed;
    if (consumed > kCompactAfter && consumed > 2 * held) {
        channel.size -= static_cast<size_t>(consumed);
        std::memmove(channel.storage.get(), channel.storage.get() + consumed,
                     (channel.size + kSlack) * sizeof(Sample));
        channel.start += consumed;
    }
}

// Two channels are filtered each on its own and then mixed, each at half, as libswresample does
// when it down-mixes to mono while lowering the rate.
template <typename Sample>
void PolyphaseDownsampler<Sample>::Emit(std::vector<int16_t>& out) {
    const size_t n =
        channels_ == 2 ? std::min(filtered_[0].size(), filtered_[1].size()) : filtered_[0].size();
    const size_t at = out.size();
    out.resize(at + n);
    if (channels_ == 2) {
        MixToSamples(filtered_[0].data(), filtered_[1].data(), n, out.data() + at);
    } else {
        ToSamples(filtered_[0].data(), n, out.data() + at);
    }
    filtered_[0].clear();
    filtered_[1].clear();
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Push(const uint8_t* const* planes, bool planar, size_t count,
                                        std::vector<int16_t>& out) {
    if (planar || channels_ == 1) {
        for (int c = 0; c < channels_; ++c) {
            PushChannel(streams_[c], reinterpret_cast<const Sample*>(planes[c]), count, filtered_[c]);
        }
    } else {
        // Interleaved left and right (16-bit FLAC and WAV), taken apart in one pass.
        Deinterleave(reinterpret_cast<const Sample*>(planes[0]), count, streams_[0].Extend(count),
                     streams_[1].Extend(count));
        for (int c = 0; c < 2; ++c) Appended(streams_[c], count, filtered_[c]);
    }
    Emit(out);
}

template <typename Sample>
void PolyphaseDownsampler<Sample>::Flush(std::vector<int16_t>& out) {
    for (int c = 0; c < channels_; ++c) FlushChannel(streams_[c], filtered_[c]);
    Emit(out);
}

template class PolyphaseDownsampler<float>;
template class PolyphaseDownsampler<int16_t>;

std::unique_ptr<ExactDownsampler> MakeExactDownsampler(int format, int inputRate, int outputRate,
                                                       int channels) {
    if (format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT) {
        auto path = std::make_unique<PolyphaseDownsampler<float>>();
        if (path->Prepare(inputRate, outputRate, channels)) return path;
    } else if (format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S16) {
        auto path = std::make_unique<PolyphaseDownsampler<int16_t>>();
        if (path->Prepare(inputRate, outputRate, channels)) return path;
    }
    return nullptr;
}

}  // namespace lumoreco::fp
