// Decodes the first audio stream of a file into mono 16-bit samples at one chosen rate, handing
// them on in chunks and stopping as soon as enough have been delivered.
#ifndef LUMORECO_FP_AUDIO_DECODER_H
#define LUMORECO_FP_AUDIO_DECODER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AudioInput.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace lumoreco::fp {

class AudioDecoder {
public:
    // Receives count samples; the pointer is valid only during the call.
    using Sink = std::function<void(const int16_t* samples, int count)>;

    explicit AudioDecoder(int outputRate);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Opens path and its best audio stream. Only regular files are opened: a FIFO or a device
    // could block or never end.
    bool Open(const std::string& path, std::string* error);

    // Delivers at most maxSamples output samples to sink. false, with a reason, when the stream
    // yields no sample at all; a stream that breaks off after some audio counts as its audio.
    bool Decode(int64_t maxSamples, const Sink& sink, std::string* error);

    int64_t DeliveredSamples() const { return delivered_; }

private:
    static int InterruptCallback(void* self);
    bool PastDeadline() const;
    bool ConfigureResampler(const AVFrame* frame);
    bool ConvertFrame(const AVFrame* frame, int64_t maxSamples, const Sink& sink);
    void FlushResampler(int64_t maxSamples, const Sink& sink);
    void Deliver(const int16_t* samples, int count, int64_t maxSamples, const Sink& sink);
    bool ReceiveFrames(int64_t maxSamples, const Sink& sink);

    int outputRate_;
    // Declared before the format context, so that it outlives the demuxer reading through it.
    AudioInput input_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int streamIndex_ = -1;
    // What the resampler was set up for; a stream may change its parameters midway.
    int resamplerFormat_ = -1;
    int resamplerRate_ = 0;
    int resamplerChannels_ = 0;
    uint64_t resamplerLayoutMask_ = 0;
    std::vector<int16_t> output_;
    int64_t delivered_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace lumoreco::fp

#endif
