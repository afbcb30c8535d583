#include "AudioDecoder.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace lumoreco::fp {

namespace {

// A file whose audio takes longer than this to open and decode is given up: a damaged file can
// make a demuxer crawl through it, and the engine's caller waits without a time-out.
constexpr std::chrono::seconds kDecodeDeadline{60};

// Corrupt packets are skipped; a long run of them without a single good frame means the stream
// is garbage and reading further only burns time.
constexpr int kMaxConsecutiveBadPackets = 256;

// The demuxers of the audio files we are given (the extensions of the folder walk). Anything else
// FFmpeg could read is refused, above all the ones that open other files or the network on a
// file's say-so: playlists, concatenation lists, image sequences, session descriptions.
constexpr const char* kAudioDemuxers = "mp3,flac,ogg,mov,aac,asf,wav,aiff,ape,wv,mpc,mpc8,matroska";

// A demuxer asks for another resource through this; the engine reads the one file it was given.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

std::string NoAudioInBudget() {
    return "no audio in " + std::to_string(kMaxBytesWithoutAudio / (1024 * 1024)) + " MB of the file";
}

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

AudioDecoder::AudioDecoder(MonoResampler& resampler) : resampler_(resampler) { resampler_.StartStream(); }

AudioDecoder::~AudioDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

int AudioDecoder::InterruptCallback(void* self) {
    return static_cast<AudioDecoder*>(self)->PastDeadline() ? 1 : 0;
}

bool AudioDecoder::PastDeadline() const { return std::chrono::steady_clock::now() > deadline_; }

bool AudioDecoder::Open(const std::string& path, std::string* error) {
    deadline_ = std::chrono::steady_clock::now() + kDecodeDeadline;
    std::string reason;
    if (!input_.Open(path, deadline_, &reason)) {
        SetError(error, reason);
        return false;
    }

    format_ = avformat_alloc_context();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (format_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
        SetError(error, "out of memory");
        return false;
    }
    format_->pb = input_.Context();
    format_->io_open = &RefuseNestedOpen;
    format_->interrupt_callback.callback = &AudioDecoder::InterruptCallback;
    format_->interrupt_callback.opaque = this;

    // The format is guessed here rather than inside avformat_open_input, the same way, so that a
    // refused one can be named.
    const AVInputFormat* format = nullptr;
    int rc = av_probe_input_buffer2(format_->pb, &format, path.c_str(), nullptr, 0, 0);
    if (rc < 0 || format == nullptr) {
        SetError(error, input_.BudgetSpent() ? NoAudioInBudget()
                                             : "not a readable audio file (" + AvErrorText(rc) + ")");
        avformat_free_context(format_);
        format_ = nullptr;
        return false;
    }
    if (av_match_list(format->name, kAudioDemuxers, ',') <= 0) {
        SetError(error, std::string("not an audio format that is read (") + format->name + ")");
        avformat_free_context(format_);
        format_ = nullptr;
        return false;
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kAudioDemuxers, 0);
    // Nothing is opened through a protocol; should a demuxer still try, only a plain file.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The name only helps the demuxer along: our reader, not a URL, supplies the bytes.
    // On failure avformat_open_input frees the context it was given.
    rc = avformat_open_input(&format_, path.c_str(), format, &options);
    av_dict_free(&options);
    if (rc < 0) {
        SetError(error, input_.BudgetSpent() ? NoAudioInBudget()
                                             : "not a readable audio file (" + AvErrorText(rc) + ")");
        return false;
    }
    rc = avformat_find_stream_info(format_, nullptr);
    if (rc < 0) {
        SetError(error, "no stream information (" + AvErrorText(rc) + ")");
        return false;
    }

    const AVCodec* codec = nullptr;
    streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (streamIndex_ < 0 || codec == nullptr) {
        SetError(error, streamIndex_ == AVERROR_DECODER_NOT_FOUND ? "no decoder for the audio stream"
                        : input_.BudgetSpent()                    ? NoAudioInBudget()
                                                                  : "no audio stream");
        return false;
    }
    // Only the chosen stream is read: the demuxer drops the packets of all others.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
    }

    codec_ = avcodec_alloc_context3(codec);
    if (codec_ == nullptr) {
        SetError(error, "out of memory");
        return false;
    }
    rc = avcodec_parameters_to_context(codec_, format_->streams[streamIndex_]->codecpar);
    if (rc < 0) {
        SetError(error, "bad codec parameters (" + AvErrorText(rc) + ")");
        return false;
    }
    // Callers run one decoder per core already; threads inside a decoder would only compete.
    codec_->thread_count = 1;
    rc = avcodec_open2(codec_, codec, nullptr);
    if (rc < 0) {
        SetError(error, "cannot open the decoder (" + AvErrorText(rc) + ")");
        return false;
    }
    return true;
}

void AudioDecoder::Deliver(const int16_t* samples, int count, int64_t maxSamples, const Sink& sink) {
    const int64_t room = maxSamples - delivered_;
    if (room <= 0 || count <= 0) return;
    const int take = static_cast<int>(std::min<int64_t>(room, count));
    sink(samples, take);
    delivered_ += take;
    input_.AudioArrived();
}

bool AudioDecoder::ConvertFrame(const AVFrame* frame, int64_t maxSamples, const Sink& sink) {
    const int16_t* samples = nullptr;
    int count = 0;
    if (!resampler_.Convert(frame, &samples, &count)) return false;
    Deliver(samples, count, maxSamples, sink);
    return true;
}

void AudioDecoder::FlushResampler(int64_t maxSamples, const Sink& sink) {
    const int16_t* samples = nullptr;
    int count = 0;
    resampler_.Flush(&samples, &count);
    Deliver(samples, count, maxSamples, sink);
}

// Drains the frames the decoder has ready. false once the decoder has nothing more to give
// (it needs input, or it is fully drained).
bool AudioDecoder::ReceiveFrames(int64_t maxSamples, const Sink& sink) {
    while (delivered_ < maxSamples) {
        const int rc = avcodec_receive_frame(codec_, frame_);
        if (rc < 0) return false;
        const bool converted = ConvertFrame(frame_, maxSamples, sink);
        av_frame_unref(frame_);
        if (!converted) return false;
    }
    return true;
}

bool AudioDecoder::Decode(int64_t maxSamples, const Sink& sink, std::string* error) {
    if (codec_ == nullptr) {
        SetError(error, "decoder not open");
        return false;
    }
    int badPackets = 0;
    bool reachedEnd = false;
    while (delivered_ < maxSamples) {
        if (PastDeadline()) {
            SetError(error, "decoding took too long");
            break;
        }
        const int rc = av_read_frame(format_, packet_);
        if (rc < 0) {
            // End of file or a read error: either way the audio so far is what there is.
            reachedEnd = true;
            break;
        }
        if (packet_->stream_index != streamIndex_) {
            av_packet_unref(packet_);
            continue;
        }
        const int sent = avcodec_send_packet(codec_, packet_);
        av_packet_unref(packet_);
        if (sent < 0 && sent != AVERROR(EAGAIN)) {
            if (++badPackets >= kMaxConsecutiveBadPackets) break;
            continue;
        }
        const int64_t before = delivered_;
        ReceiveFrames(maxSamples, sink);
        if (delivered_ > before) badPackets = 0;
    }
    if (reachedEnd && delivered_ < maxSamples) {
        // Frames the decoder still holds back, then the resampler's delay line.
        if (avcodec_send_packet(codec_, nullptr) >= 0) ReceiveFrames(maxSamples, sink);
        FlushResampler(maxSamples, sink);
    }
    if (delivered_ == 0) {
        if (error != nullptr && error->empty())
            *error = input_.BudgetSpent() ? NoAudioInBudget() : "no decodable audio";
        return false;
    }
    return true;
}

}  // namespace lumoreco::fp
