// The fingerprinter cuts corners for speed: it reads only the samples 256 words need, keeps its
// resampler and fingerprinter from one file to the next, and resamples the common formats with
// its own filter code. None of that may change a single word. The reference here is the plain
// way: FFmpeg with a new libswresample context for every file and every change of format, 36 s
// of audio, a new Chromaprint context, the first 256 words.
#include <chromaprint.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "PolyphaseDownsampler.h"
#include "lumoreco_fp/Fingerprint.h"
#include "testkit/AudioFiles.h"
#include "testkit/ChildProcess.h"
#include "testkit/Files.h"

namespace lumoreco::fp {
namespace {

using lumoreco::testkit::AudioFiles;

// With kSampleRate at 11025 this is 36 * 11025 = 396900 samples. PlainDecode stops decoding once
// it has that many and cuts off the excess.
constexpr int64_t kPlainSamples = 36 * kSampleRate;

// Decodes the best audio stream of path to mono 16-bit at 11025 Hz, the straightforward way.
std::vector<int16_t> PlainDecode(const std::string& path) {
    std::vector<int16_t> samples;
    AVFormatContext* format = nullptr;
    // The "file:" prefix keeps a name with a colon in it from being taken for a protocol. A failed
    // open leaves nothing to close, and the empty result ends as 256 zero words in
    // PlainRecordWords.
    if (avformat_open_input(&format, ("file:" + path).c_str(), nullptr, nullptr) < 0) return samples;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    // The order matters: the null check guards the dereference after it, and the comma expression
    // sets the thread count before avcodec_open2, which reads it.
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) < 0 ||
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr)) < 0) {
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        return samples;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwrContext* swr = nullptr;
    int swrFormat = -1, swrRate = 0, swrChannels = 0;
    std::vector<int16_t> chunk;
    // Appends one decoded frame to samples at the output rate; a null frame asks instead for what
    // the resampler still holds back. chunk is scratch space that is kept between calls.
    auto convert = [&](const AVFrame* f) {
        if (f == nullptr) {
            if (swr == nullptr) return;
            chunk.resize(static_cast<size_t>(std::max(swr_get_out_samples(swr, 0), 0) + 64));
        } else {
            if (swr == nullptr || f->format != swrFormat || f->sample_rate != swrRate ||
                f->ch_layout.nb_channels != swrChannels) {
                // Samples still buffered in the old context are dropped here, not flushed. That is
                // part of the reference: flushing first would change the words around a change of
                // format.
                swr_free(&swr);
                AVChannelLayout in{};
                // A stream may give its channel count without saying which speakers they are. The
                // default layout for that count, stereo for 2, gives the mixdown to mono something
                // to work from.
                if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                    av_channel_layout_default(&in, f->ch_layout.nb_channels);
                } else {
                    av_channel_layout_copy(&in, &f->ch_layout);
                }
                AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kSampleRate, &in,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
                av_channel_layout_uninit(&in);
                swr_init(swr);
                swrFormat = f->format;
                swrRate = f->sample_rate;
                swrChannels = f->ch_layout.nb_channels;
            }
            chunk.resize(static_cast<size_t>(std::max(swr_get_out_samples(swr, f->nb_samples), 0)));
        }
        uint8_t* out = reinterpret_cast<uint8_t*>(chunk.data());
        // Null input with a count of 0 makes swr_convert flush. extended_data is used because
        // planar audio with more than eight channels has planes that data cannot hold.
        const int got = f == nullptr
                            ? swr_convert(swr, &out, static_cast<int>(chunk.size()), nullptr, 0)
                            : swr_convert(swr, &out, static_cast<int>(chunk.size()),
                                          const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got > 0) samples.insert(samples.end(), chunk.begin(), chunk.begin() + got);
    };
    auto drain = [&] {
        while (static_cast<int64_t>(samples.size()) < kPlainSamples &&
               avcodec_receive_frame(decoder, frame) >= 0) {
            convert(frame);
            av_frame_unref(frame);
        }
    };
    bool ended = false;
    while (static_cast<int64_t>(samples.size()) < kPlainSamples) {
        if (av_read_frame(format, packet) < 0) {
            ended = true;
            break;
        }
        // Packets of other streams, a cover picture for example, are passed over. A packet the
        // decoder rejects is ignored and reading goes on.
        if (packet->stream_index == stream) avcodec_send_packet(decoder, packet);
        av_packet_unref(packet);
        drain();
    }
    if (ended) {
        // The null packet makes the decoder give up its delayed frames; the resampler is flushed
        // after them, because its tail belongs behind the last frame. A 10 s file, about 110250
        // samples, gets here, while a 40 s file fills the limit first.
        avcodec_send_packet(decoder, nullptr);
        drain();
        if (static_cast<int64_t>(samples.size()) < kPlainSamples) convert(nullptr);
    }
    if (static_cast<int64_t>(samples.size()) > kPlainSamples) samples.resize(kPlainSamples);
    swr_free(&swr);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return samples;
}

// Feeds the samples in one piece and brings the result to a fixed length: further words are cut
// off, missing ones are filled with zeros, and a failed fingerprint gives zeros throughout.
std::vector<uint32_t> PlainRecordWords(const std::string& path) {
    const std::vector<int16_t> samples = PlainDecode(path);
    ChromaprintContext* ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    chromaprint_start(ctx, kSampleRate, 1);
    chromaprint_feed(ctx, samples.data(), static_cast<int>(samples.size()));
    chromaprint_finish(ctx);
    uint32_t* raw = nullptr;
    int size = 0;
    std::vector<uint32_t> words;
    if (chromaprint_get_raw_fingerprint(ctx, &raw, &size) == 1 && raw != nullptr) {
        words.assign(raw, raw + std::min<int>(size, static_cast<int>(common::kFingerprintWords)));
    }
    chromaprint_dealloc(raw);
    chromaprint_free(ctx);
    words.resize(common::kFingerprintWords, 0u);
    return words;
}

class SameWordsAsPlainPipelineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetDecoderLogging(false);
        audio_ = new AudioFiles();
    }
    static void TearDownTestSuite() {
        delete audio_;
        audio_ = nullptr;
    }
    // The music of seed as a file ffmpeg makes with these arguments.
    static std::string Made(const std::string& name, uint32_t seed, int seconds,
                            const std::vector<std::string>& args) {
        const std::string path = audio_->Folder().File(name);
        std::vector<std::string> argv = {
            "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", audio_->Music(seed, seconds)};
        // ffmpeg applies options to the file named after them, so args must stand between the
        // input and the output path.
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        EXPECT_EQ(testkit::RunChild(argv).exitCode, 0) << name;
        return path;
    }
    static AudioFiles* audio_;
};

AudioFiles* SameWordsAsPlainPipelineTest::audio_ = nullptr;

TEST_F(SameWordsAsPlainPipelineTest, EveryFormatOneAfterAnotherGivesTheSameWords) {
    // The list mixes codecs, rates from 8000 to 96000 Hz and one to six channels, so state left
    // over from one file would show in the words of the next.
    std::vector<std::string> files = {
        audio_->Encoded(1, 40, "mp3"),
        Made("s2_22k_mono.wav", 2, 40, {"-ar", "22050", "-ac", "1"}),
        audio_->Encoded(3, 40, "ogg"),
        Made("s4_88k_float.wav", 4, 40, {"-ar", "88200", "-c:a", "pcm_f32le"}),  // interleaved float
        audio_->Encoded(5, 40, "m4a"),
        audio_->Encoded(1, 40, "mp3"),  // the same file again, after other formats
        Made("s6_mono.mp3", 6, 40, {"-ac", "1", "-c:a", "libmp3lame"}),
        audio_->Encoded(7, 40, "opus"),  // 48 kHz: a bank of 147 filters
        audio_->Encoded(8, 40, "wma"),
        audio_->Encoded(9, 40, "flac"),  // 16-bit: libswresample's integer filter
        Made("s18_48k.flac", 18, 40, {"-ar", "48000", "-sample_fmt", "s16"}),
        Made("s19_48k_mono.ogg", 19, 40, {"-ar", "48000", "-ac", "1", "-c:a", "libvorbis"}),
        Made("s20_96k_24bit.flac", 20, 40, {"-ar", "96000", "-sample_fmt", "s32"}),  // libswresample
        Made("s10_6ch.wav", 10, 40, {"-ac", "6"}),
        Made("s11_8k_mono.ogg", 11, 40, {"-ar", "8000", "-ac", "1", "-c:a", "libvorbis"}),
        audio_->Encoded(12, 10, "mp3"),  // shorter than the record: the end of the stream counts
        Made("s13_short.ogg", 13, 3, {"-c:a", "libvorbis"}),
        Made("s14_32k.mp3", 14, 40, {"-ar", "32000", "-c:a", "libmp3lame"}),
        audio_->Music(15, 40),
    };
    // A stream that changes rate and channels midway: MP3 frames of two files one after the other.
    const std::string first = Made("s16_part1.mp3", 16, 20, {"-c:a", "libmp3lame"});
    const std::string second =
        Made("s17_part2.mp3", 17, 30, {"-ar", "22050", "-ac", "1", "-c:a", "libmp3lame"});
    // MP3 frames carry their own rate and channel count, so the joined bytes decode as one stream.
    // The change comes after about 20 s, or 220500 of the 396900 samples, well inside the part
    // that is compared.
    std::vector<unsigned char> joined = testkit::ReadBytes(first);
    const std::vector<unsigned char> tail = testkit::ReadBytes(second);
    joined.insert(joined.end(), tail.begin(), tail.end());
    files.push_back(audio_->Raw("s16_s17_joined.mp3", joined));

    Fingerprinter reused;
    // The second pass runs the list backwards, so the files get other predecessors, and the joined
    // file, last in one pass and first in the next, follows itself.
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::string& path : files) {
            SCOPED_TRACE(path);
            uint32_t words[common::kFingerprintWords];
            const size_t real = reused.ComputeRecord(path, words);
            // PlainRecordWords gives zeros for a file it cannot decode, so equality alone could
            // pass on two failures. This check stands against that.
            EXPECT_GT(real, 0u);
            const std::vector<uint32_t> plain = PlainRecordWords(path);
            EXPECT_EQ(std::vector<uint32_t>(words, words + common::kFingerprintWords), plain);
        }
        std::reverse(files.begin(), files.end());
    }
}

// The fast path must actually be taken where it applies, or the speed is silently gone: on the
// processors the engine runs on it matches libswresample for the usual rates and formats.
TEST(PolyphaseDownsamplerTest, TakesOverForTheUsualInputs) {
#if defined(__x86_64__) || defined(__i386__)
    const bool vectorCode = true;
#else
    const bool vectorCode = false;
#endif
    struct Case {
        AVSampleFormat format;
        int rate;
        int channels;
        bool takesOver;
    };
    // A rate needs 11025 / gcd(rate, 11025) filter rows: one for 44100, 147 for 48000, but 11025
    // for 44101, which is declined. 11025 Hz needs no resampling and 8000 Hz would have to go up.
    // The 16-bit rows expect true on any processor, the float rows just where vectorCode is set.
    const Case cases[] = {
        {AV_SAMPLE_FMT_FLTP, 44100, 2, vectorCode}, {AV_SAMPLE_FMT_FLT, 44100, 1, vectorCode},
        {AV_SAMPLE_FMT_FLTP, 22050, 2, vectorCode}, {AV_SAMPLE_FMT_FLT, 88200, 2, vectorCode},
        {AV_SAMPLE_FMT_FLTP, 48000, 2, vectorCode}, {AV_SAMPLE_FMT_FLTP, 32000, 1, vectorCode},
        {AV_SAMPLE_FMT_S16, 44100, 2, true},        {AV_SAMPLE_FMT_S16P, 48000, 2, true},
        {AV_SAMPLE_FMT_S16, 22050, 1, true},        {AV_SAMPLE_FMT_FLTP, 11025, 2, false},
        {AV_SAMPLE_FMT_FLTP, 8000, 1, false},       {AV_SAMPLE_FMT_FLTP, 44100, 6, false},
        {AV_SAMPLE_FMT_S32, 44100, 2, false},       {AV_SAMPLE_FMT_FLTP, 44101, 2, false},
        {AV_SAMPLE_FMT_FLTP, 64000, 2, false},  // a bank of 441 rows of 192 taps: not worth it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(av_get_sample_fmt_name(c.format)) + ", " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.channels) + " channels");
        EXPECT_EQ(MakeExactDownsampler(c.format, c.rate, kSampleRate, c.channels) != nullptr, c.takesOver);
    }
}

}  // namespace
}  // namespace lumoreco::fp
