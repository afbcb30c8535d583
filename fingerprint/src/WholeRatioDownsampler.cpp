#include "WholeRatioDownsampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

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
constexpr int64_t kCompactAfter = 1 << 16;
// libswresample's defaults, which the filter length follows.
constexpr double kDefaultCutoff = 0.97;
constexpr int kDefaultFilterSize = 32;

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
// output as samples of type T.
template <typename T>
bool RunLibrary(SwrContext* s, const std::vector<const float*>& planes, bool planar, int channels,
                size_t total, const std::vector<size_t>& pieces, std::vector<T>& out) {
    out.clear();
    size_t at = 0;
    for (size_t p = 0; at < total; ++p) {
        const size_t n = std::min(pieces[p % pieces.size()], total - at);
        const int capacity = swr_get_out_samples(s, static_cast<int>(n));
        std::vector<T> chunk(static_cast<size_t>(std::max(capacity, 0)) + 1);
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
    std::vector<T> chunk(static_cast<size_t>(capacity));
    uint8_t* dst = reinterpret_cast<uint8_t*>(chunk.data());
    const int got = swr_convert(s, &dst, capacity, nullptr, 0);
    if (got < 0) return false;
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    return true;
}

// A test signal: mostly within full scale, some of it beyond, as decoders produce.
std::vector<float> TestSignal(size_t count, uint32_t seed) {
    std::vector<float> x(count);
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float v = static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
        x[i] = (i / 500) % 7 == 3 ? v * 2.5f : v;
    }
    return x;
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

}  // namespace

bool WholeRatioDownsampler::Prepare(int inputRate, int outputRate, int channels) {
    kernel_ = nullptr;
    inputRate_ = inputRate;
    channels_ = channels;
    if (outputRate <= 0 || inputRate <= outputRate || inputRate % outputRate != 0) return false;
    if (inputRate / outputRate > 16 || (channels != 1 && channels != 2)) return false;
    ratio_ = inputRate / outputRate;
    const double factor = std::min(outputRate * kDefaultCutoff / inputRate, 1.0);
    length_ = std::max(static_cast<int64_t>(std::ceil(kDefaultFilterSize / factor)), int64_t{1});
    offset_ = (length_ - 1) / 2;
    return Measure(inputRate, outputRate) && MatchesLibrary(inputRate, outputRate);
}

// The filter as libswresample applies it: its response to impulses, one for each position of
// an input sample between two outputs.
bool WholeRatioDownsampler::Measure(int inputRate, int outputRate) {
    const Swr probe = MakeProbe(inputRate, outputRate, 1, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT);
    if (!probe) return false;
    const int64_t spacing = ratio_ * (2 * length_ / ratio_ + 2) + 1;  // one more than a multiple
    const int64_t first = 4 * length_;
    std::vector<float> x(static_cast<size_t>(first + ratio_ * spacing + 4 * length_), 0.0f);
    for (int64_t m = 0; m < ratio_; ++m) x[static_cast<size_t>(first + m * spacing)] = 1.0f;
    std::vector<float> response;
    if (!RunLibrary(probe.get(), {x.data()}, true, 1, x.size(), {x.size()}, response)) return false;

    taps_.assign(static_cast<size_t>((length_ + 7) / 8 * 8) + kSlack, 0.0f);
    for (int64_t t = 0; t < length_; ++t) {
        for (int64_t m = 0; m < ratio_; ++m) {
            const int64_t at = first + m * spacing + offset_ - t;
            if (at % ratio_ != 0) continue;
            const auto j = static_cast<size_t>(at / ratio_);
            if (j >= response.size()) return false;
            taps_[static_cast<size_t>(t)] = response[j];
        }
    }
    return true;
}

bool WholeRatioDownsampler::MatchesLibrary(int inputRate, int outputRate) {
    // Uneven pieces, from single samples to more than a decoder's frame.
    const std::vector<size_t> pieces = {1, 2, 3, 7, 64, 133, 1152, 700, 5, 4096, 31, 1024};
    // Several lengths, so that the stream ends at every position between two outputs.
    std::vector<size_t> lengths;
    for (int64_t d = 0; d < ratio_; ++d) lengths.push_back(static_cast<size_t>(9000 + d));
    lengths.push_back(static_cast<size_t>(length_ + 1));
    lengths.push_back(static_cast<size_t>(3 * length_ + 5));

    NamedKernel kernels[4];
    const size_t available = AvailableDotKernels(kernels, 4);
    const Swr mono = MakeProbe(inputRate, outputRate, 1, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT);
    if (!mono) return false;
    std::vector<float> expected, got;
    for (size_t k = 0; k < available && kernel_ == nullptr; ++k) {
        kernel_ = kernels[k].kernel;
        for (size_t i = 0; i < lengths.size() && kernel_ != nullptr; ++i) {
            const std::vector<float> x = TestSignal(lengths[i], static_cast<uint32_t>(i + 1));
            if (swr_init(mono.get()) < 0 ||
                !RunLibrary(mono.get(), {x.data()}, true, 1, x.size(), pieces, expected)) {
                kernel_ = nullptr;
                return false;
            }
            Start();
            got.clear();
            for (size_t at = 0, p = 0; at < x.size(); ++p) {
                const size_t n = std::min(pieces[p % pieces.size()], x.size() - at);
                PushChannel(streams_[0], x.data() + at, 1, n, got);
                at += n;
            }
            FlushChannel(streams_[0], got);
            if (got.size() != expected.size() ||
                std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0) {
                kernel_ = nullptr;
            }
        }
    }
    if (kernel_ == nullptr) return false;

    // The whole road to 16-bit samples, the down-mix included, planar and interleaved.
    for (const bool planar : {true, false}) {
        const Swr full = MakeProbe(inputRate, outputRate, channels_,
                                   planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S16);
        if (!full) {
            kernel_ = nullptr;
            return false;
        }
        const size_t count = 30001;
        std::vector<std::vector<float>> channelData;
        for (int c = 0; c < channels_; ++c)
            channelData.push_back(TestSignal(count * (planar ? 1 : channels_), 7u + c));
        std::vector<const float*> planes;
        for (const auto& d : channelData) planes.push_back(d.data());
        std::vector<int16_t> expected16, got16;
        if (!RunLibrary(full.get(), planes, planar, channels_, count, pieces, expected16)) {
            kernel_ = nullptr;
            return false;
        }
        Start();
        for (size_t at = 0, p = 0; at < count; ++p) {
            const size_t n = std::min(pieces[p % pieces.size()], count - at);
            std::vector<const float*> from;
            for (const float* plane : planes) from.push_back(plane + at * (planar ? 1 : channels_));
            Push(from.data(), planar, n, got16);
            at += n;
        }
        Flush(got16);
        if (got16 != expected16) {
            kernel_ = nullptr;
            return false;
        }
    }
    Start();
    return true;
}

void WholeRatioDownsampler::Start() {
    for (Channel& channel : streams_) Reset(channel);
}

// Back to the start of a stream, keeping the buffer's memory for the next one.
void WholeRatioDownsampler::Reset(Channel& channel) {
    channel.buffer.clear();
    channel.start = 0;
    channel.received = 0;
    channel.nextOutput = 0;
    channel.mirrored = false;
}

void WholeRatioDownsampler::PushChannel(Channel& channel, const float* samples, size_t stride, size_t count,
                                        std::vector<float>& out) {
    // Appended behind what is held (the zeros behind it go first), without clearing the room first.
    channel.buffer.resize(static_cast<size_t>(channel.received - channel.start));
    if (stride == 1) {
        channel.buffer.insert(channel.buffer.end(), samples, samples + count);
    } else {
        channel.buffer.reserve(channel.buffer.size() + count + kSlack);
        for (size_t i = 0; i < count; ++i) channel.buffer.push_back(samples[i * stride]);
    }
    channel.buffer.insert(channel.buffer.end(), kSlack, 0.0f);
    channel.received += static_cast<int64_t>(count);
    if (!channel.mirrored && channel.received >= length_ + 1) {
        // The stream starts mirrored about its first sample: x[-n] = x[n].
        std::vector<float> front(static_cast<size_t>(length_));
        for (int64_t n = 1; n <= length_; ++n) {
            front[static_cast<size_t>(length_ - n)] = channel.buffer[static_cast<size_t>(n)];
        }
        channel.buffer.insert(channel.buffer.begin(), front.begin(), front.end());
        channel.start = -length_;
        channel.mirrored = true;
    }
    if (channel.mirrored) Produce(channel, out);
}

void WholeRatioDownsampler::FlushChannel(Channel& channel, std::vector<float>& out) {
    // A stream shorter than the filter gives nothing; it is far too short for a fingerprint.
    if (channel.mirrored) {
        // The end is mirrored too, about half as far as what is still held or the filter's length.
        const int64_t held = channel.received - WindowStart(channel.nextOutput);
        const int64_t mirrored = (std::min(held, length_) + 1) / 2;
        channel.buffer.resize(static_cast<size_t>(channel.received - channel.start));
        for (int64_t i = 0; i < mirrored; ++i) {
            const float mirror =
                channel.buffer[static_cast<size_t>(channel.received - 1 - i - channel.start)];
            channel.buffer.push_back(mirror);
        }
        channel.received += mirrored;
        channel.buffer.resize(channel.buffer.size() + kSlack, 0.0f);
        Produce(channel, out);
    }
    Reset(channel);
}

void WholeRatioDownsampler::Produce(Channel& channel, std::vector<float>& out) {
    if (WindowStart(channel.nextOutput) + length_ > channel.received) return;
    const int64_t last = (channel.received - length_ + offset_) / ratio_;
    const auto count = static_cast<size_t>(last - channel.nextOutput + 1);
    const size_t at = out.size();
    out.resize(at + count);
    kernel_(channel.buffer.data() + (WindowStart(channel.nextOutput) - channel.start),
            static_cast<size_t>(ratio_), taps_.data(), static_cast<size_t>(length_), out.data() + at, count);
    channel.nextOutput = last + 1;
    const int64_t consumed = WindowStart(channel.nextOutput) - channel.start;
    if (consumed > kCompactAfter) {
        channel.buffer.erase(channel.buffer.begin(), channel.buffer.begin() + consumed);
        channel.start += consumed;
    }
}

// Two channels are filtered each on its own and then mixed, each at half, as libswresample does
// when it down-mixes to mono while lowering the rate.
void WholeRatioDownsampler::Emit(std::vector<int16_t>& out) {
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

void WholeRatioDownsampler::Push(const float* const* planes, bool planar, size_t count,
                                 std::vector<int16_t>& out) {
    for (int c = 0; c < channels_; ++c) {
        const float* first = planar ? planes[c] : planes[0] + c;
        PushChannel(streams_[c], first, planar ? 1 : static_cast<size_t>(channels_), count, filtered_[c]);
    }
    Emit(out);
}

void WholeRatioDownsampler::Flush(std::vector<int16_t>& out) {
    for (int c = 0; c < channels_; ++c) FlushChannel(streams_[c], filtered_[c]);
    Emit(out);
}

}  // namespace lumoreco::fp
