// The bytes of one audio file as FFmpeg's demuxers see them: our own reader in place of FFmpeg's
// protocols, so a demuxer gets exactly this file and nothing it names, and a budget of bytes that
// a file must turn into audio before it is given up.
#ifndef LUMORECO_FP_AUDIO_INPUT_H
#define LUMORECO_FP_AUDIO_INPUT_H

#include <chrono>
#include <cstdint>
#include <string>

#include "ReadOnlyFile.h"

struct AVIOContext;

namespace lumoreco::fp {

// Bytes a file may be read for without a single new sample coming out of it. It covers the
// largest tags and cover pictures found in practice; past it the demuxer is told the file has
// ended. A file of zeros, or one with a gap of garbage, then costs at most this much memory
// (FFmpeg's parsers keep what they have read while they look for the next frame).
inline constexpr int64_t kMaxBytesWithoutAudio = 32 * 1024 * 1024;

class AudioInput {
public:
    AudioInput() = default;
    ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    // Opens path (a regular file only) and the I/O context over it. Reads past deadline fail.
    bool Open(const std::string& path, std::chrono::steady_clock::time_point deadline, std::string* error);

    // For AVFormatContext::pb; stays owned by this object.
    AVIOContext* Context() const { return io_; }

    // The decoder produced audio: the byte budget starts again.
    void AudioArrived() { bytesWithoutAudio_ = 0; }

    // The budget ran out: what followed was reported to the demuxer as the end of the file.
    bool BudgetSpent() const { return budgetSpent_; }

private:
    static int ReadPacket(void* self, uint8_t* buffer, int size);
    static int64_t Seek(void* self, int64_t offset, int whence);

    ReadOnlyFile file_;
    AVIOContext* io_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    int64_t bytesWithoutAudio_ = 0;
    bool budgetSpent_ = false;
};

}  // namespace lumoreco::fp

#endif
