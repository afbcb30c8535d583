// Helper of the engine benchmark (run.sh):
//
//   lumoreco-engine-bench exchange OUT FILE...   writes an exchange file with one record per file
//   lumoreco-engine-bench record FILE...         fingerprints each file's record form in this
//                                                process, one after the other, as one engine
//                                                worker does
//   lumoreco-engine-bench decode FILE...         decodes of each file's best audio stream what the
//                                                record form reads (its 34.3 s at the file's own
//                                                rate) and nothing else
//   lumoreco-engine-bench chromaprint RAW...     fingerprints each file of mono 16-bit samples at
//                                                11025 Hz (the first 34.3 s) with Chromaprint
//
// record is the engine's work without the process start and the exchange-file traffic; decode
// plus chromaprint is the floor under it: what any fingerprinter built on the same decoders and
// Chromaprint must spend, with resampling, copies and the rest left out. Each prints
// "files=N ..." on stdout.
#include <chromaprint.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/LittleEndian.h"
#include "common/WorkRecord.h"
#include "lumoreco_fp/Fingerprint.h"

namespace {

int WriteExchange(const char* out, int count, char** files) {
    std::FILE* f = std::fopen(out, "wb");
    if (f == nullptr) return 1;
    unsigned char header[4];
    lumoreco::common::StoreLe32(static_cast<uint32_t>(count), header);
    std::fwrite(header, 1, sizeof header, f);
    for (int i = 0; i < count; ++i) {
        RECO_ITEM item;
        std::strncpy(item.szPath, files[i], sizeof item.szPath - 1);
        std::fwrite(&item, sizeof item, 1, f);
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int FingerprintRecords(int count, char** files) {
    lumoreco::fp::Fingerprinter fingerprinter;
    size_t words = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t record[lumoreco::common::kFingerprintWords];
        words += fingerprinter.ComputeRecord(files[i], record);
    }
    std::printf("files=%d words=%zu\n", count, words);
    return 0;
}

// Decodes the samples the record form covers and drops them; the number of input samples.
int64_t DecodeRecordSpan(const char* path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path, nullptr, nullptr) < 0) return 0;
    const AVCodec* codec = nullptr;
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext* decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    int64_t decoded = 0;
    if (decoder != nullptr &&
        avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar) >= 0 &&
        (decoder->thread_count = 1, avcodec_open2(decoder, codec, nullptr)) >= 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (static_cast<int>(i) != stream) format->streams[i]->discard = AVDISCARD_ALL;
        }
        const int64_t wanted =
            lumoreco::fp::kRecordSamples * decoder->sample_rate / lumoreco::fp::kSampleRate;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (decoded < wanted && av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0) {
                while (avcodec_receive_frame(decoder, frame) >= 0) {
                    decoded += frame->nb_samples;
                    av_frame_unref(frame);
                }
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return decoded;
}

int DecodeOnly(int count, char** files) {
    int64_t samples = 0;
    for (int i = 0; i < count; ++i) samples += DecodeRecordSpan(files[i]);
    std::printf("files=%d samples=%lld\n", count, static_cast<long long>(samples));
    return 0;
}

// Chromaprint alone on samples already at its rate, fed in the pieces a decoder frame gives.
int ChromaprintOnly(int count, char** files) {
    ChromaprintContext* ctx = chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT);
    std::vector<int16_t> samples(static_cast<size_t>(lumoreco::fp::kRecordSamples));
    size_t words = 0;
    for (int i = 0; i < count; ++i) {
        std::FILE* f = std::fopen(files[i], "rb");
        if (f == nullptr) continue;
        const size_t got = std::fread(samples.data(), sizeof(int16_t), samples.size(), f);
        std::fclose(f);
        chromaprint_start(ctx, lumoreco::fp::kSampleRate, 1);
        for (size_t at = 0; at < got; at += 288) {
            chromaprint_feed(ctx, samples.data() + at, static_cast<int>(std::min<size_t>(288, got - at)));
        }
        chromaprint_finish(ctx);
        uint32_t* raw = nullptr;
        int size = 0;
        if (chromaprint_get_raw_fingerprint(ctx, &raw, &size) == 1) words += static_cast<size_t>(size);
        chromaprint_dealloc(raw);
    }
    chromaprint_free(ctx);
    std::printf("files=%d words=%zu\n", count, words);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: lumoreco-engine-bench exchange OUT FILE... | record FILE... | decode FILE... |"
                     " chromaprint RAW...\n");
        return 1;
    }
    lumoreco::fp::SetDecoderLogging(false);
    const std::string mode = argv[1];
    if (mode == "exchange") return WriteExchange(argv[2], argc - 3, argv + 3);
    if (mode == "record") return FingerprintRecords(argc - 2, argv + 2);
    if (mode == "decode") return DecodeOnly(argc - 2, argv + 2);
    if (mode == "chromaprint") return ChromaprintOnly(argc - 2, argv + 2);
    std::fprintf(stderr, "lumoreco-engine-bench: unknown mode %s\n", mode.c_str());
    return 1;
}
