#include "MonoResampler.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace lumoreco::fp {

MonoResampler::MonoResampler(int outputRate) : outputRate_(outputRate) {}

MonoResampler::~MonoResampler() { swr_free(&context_); }

bool MonoResampler::Configure(const AVFrame* frame) {
    const int channels = frame->ch_layout.nb_channels;
    const uint64_t mask = frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0;
    const bool sameInput = context_ != nullptr && frame->format == format_ && frame->sample_rate == rate_ &&
                           channels == channels_ && mask == layoutMask_;
    if (sameInput && streamStarted_) return true;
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
    const int rc = swr_alloc_set_opts2(&context_, &mono, AV_SAMPLE_FMT_S16, outputRate_, &input,
                                       static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                       nullptr);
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
    const int capacity = swr_get_out_samples(context_, frame->nb_samples);
    if (capacity <= 0) return true;
    if (output_.size() < static_cast<size_t>(capacity)) output_.resize(static_cast<size_t>(capacity));
    uint8_t* out = reinterpret_cast<uint8_t*>(output_.data());
    const int produced = swr_convert(context_, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                     frame->nb_samples);
    if (produced < 0) return false;
    *samples = output_.data();
    *count = produced;
    return true;
}

void MonoResampler::Flush(const int16_t** samples, int* count) {
    *count = 0;
    if (context_ == nullptr || !streamStarted_) return;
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
