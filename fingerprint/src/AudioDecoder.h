// Decodes the best audio stream of one file into mono 16-bit samples at the resampler's rate,
// handing them on in chunks and stopping as soon as enough have been delivered.
#ifndef LUMORECO_FP_AUDIO_DECODER_H
#define LUMORECO_FP_AUDIO_DECODER_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AudioInput.h"
#include "MonoResampler.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;

namespace lumoreco::fp {

class AudioDecoder {
public:
    // Receives count samples; the pointer is valid only during the call.
    using Sink = std::function<void(const int16_t* samples, int count)>;

    // The resampler may serve one decoder after another; this one starts it on a new stream.
    explicit AudioDecoder(MonoResampler& resampler);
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
    bool ConvertFrame(const AVFrame* frame, int64_t maxSamples, const Sink& sink);
    void FlushResampler(int64_t maxSamples, const Sink& sink);
    void Deliver(const int16_t* samples, int count, int64_t maxSamples, const Sink& sink);
    bool ReceiveFrames(int64_t maxSamples, const Sink& sink);

    MonoResampler& resampler_;
    // Declared before the format context, so that it outlives the demuxer reading through it.
    AudioInput input_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int streamIndex_ = -1;
    int64_t delivered_ = 0;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace lumoreco::fp

#endif
