#include "MonoResampler.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace lumoreco::fp {

namespace {

// Inputs whose fast path (or its refusal) is kept: a worker meets a handful of formats.
constexpr size_t kMaxFastPaths = 8;

}  // namespace

MonoResampler::MonoResampler(int outputRate) : outputRate_(outputRate) {}

MonoResampler::~MonoResampler() { swr_free(&context_); }

ExactDownsampler* MonoResampler::FastPathFor(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    const AVChannelLayout& layout = frame->ch_layout;
    const bool plainLayout = layout.order == AV_CHANNEL_ORDER_UNSPEC ||
                             (layout.order == AV_CHANNEL_ORDER_NATIVE &&
                              layout.u.mask == (channels == 1 ? AV_CH_LAYOUT_MONO : AV_CH_LAYOUT_STEREO));
    if (!plainLayout || (channels != 1 && channels != 2) || frame->sample_rate <= outputRate_) return nullptr;
    // Planar and interleaved input of one sample type share a path.
    const int format = av_get_planar_sample_fmt(static_cast<AVSampleFormat>(frame->format));
    for (const FastPath& known : fastPaths_) {
        if (known.format == format && known.rate == frame->sample_rate && known.channels == channels) {
            return known.path.get();
        }
    }
    // Files of ever new formats must not make the list grow without end; the current stream's
    // path is about to be replaced by the one returned here.
    if (fastPaths_.size() >= kMaxFastPaths) fastPaths_.erase(fastPaths_.begin());
    fastPaths_.push_back({format, frame->sample_rate, channels,
                          MakeExactDownsampler(format, frame->sample_rate, outputRate_, channels)});
    return fastPaths_.back().path.get();
}

bool MonoResampler::Configure(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    const bool sameInput = format_ == frame->format && frame->sample_rate == rate_ && channels == channels_ &&
                           mask == layoutMask_ && (fast_ != nullptr || context_ != nullptr);
    if (sameInput && streamStarted_) return true;
    if (sameInput && fast_ != nullptr) {
        fast_->Start();
        streamStarted_ = true;
        return true;
    }
    if (!sameInput) {
        // A new input format: the fast path when it applies, else libswresample afresh.
        fast_ = FastPathFor(frame);
        if (fast_ != nullptr) {
            swr_free(&context_);
            fast_->Start();
            format_ = frame->format;
            rate_ = frame->sample_rate;
            channels_ = channels;
            layoutMask_ = mask;
            streamStarted_ = true;
            return true;
        }
    }
    if (sameInput) {
        // Initialising again clears the delay line and every position but keeps the filter,
        // which is what a new context would build again for the same rates.
        if (swr_init(context_) < 0) {
            swr_free(&context_);
            return false;
        }
        streamStarted_ = true;
        return true;
    }
    if (channels <= 0 || frame->sample_rate <= 0) return false;

    // A layout without named channels cannot be down-mixed by matrix; the usual layout for that
    // many channels is the best guess.
    AVChannelLayout input{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(&input, channels);
    } else if (av_channel_layout_copy(&input, &frame->ch_layout) < 0) {
        return false;
    }
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_free(&context_);
    const int rc =
        swr_alloc_set_opts2(&context_, &mono, AV_SAMPLE_FMT_S16, outputRate_, &input,
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&input);
    if (rc < 0 || context_ == nullptr || swr_init(context_) < 0) {
        swr_free(&context_);
        return false;
    }
    format_ = frame->format;
    rate_ = frame->sample_rate;
    channels_ = channels;
    layoutMask_ = mask;
    streamStarted_ = true;
    return true;
}

bool MonoResampler::Convert(const AVFrame* frame, const int16_t** samples, int* count) {
    *count = 0;
    if (frame->nb_samples <= 0) return true;
    if (!Configure(frame)) return false;
    if (fast_ != nullptr) {
        output_.clear();
        fast_->Push(frame->extended_data,
                    av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0,
                    static_cast<size_t>(frame->nb_samples), output_);
        *samples = output_.data();
        *count = static_cast<int>(output_.size());
        return true;
    }
    const int capacity = swr_get_out_samples(context_, frame->nb_samples);
    if (capacity <= 0) return true;
    if (output_.size() < static_cast<size_t>(capacity)) output_.resize(static_cast<size_t>(capacity));
    uint8_t* out = reinterpret_cast<uint8_t*>(output_.data());
    const int produced = swr_convert(context_, &out, capacity,
                                     const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (produced < 0) return false;
    *samples = output_.data();
    *count = produced;
    return true;
}

void MonoResampler::Flush(const int16_t** samples, int* count) {
    *count = 0;
    if (!streamStarted_) return;
    if (fast_ != nullptr) {
        output_.clear();
        fast_->Flush(output_);
        *samples = output_.data();
        *count = static_cast<int>(output_.size());
        return;
    }
    if (context_ == nullptr) return;
    const int capacity = std::max(swr_get_out_samples(context_, 0), 0) + 64;
    if (output_.size() < static_cast<size_t>(capacity)) output_.resize(static_cast<size_t>(capacity));
    uint8_t* out = reinterpret_cast<uint8_t*>(output_.data());
    const int produced = swr_convert(context_, &out, capacity, nullptr, 0);
    if (produced > 0) {
        *samples = output_.data();
        *count = produced;
    }
}

}  // namespace lumoreco::fp
