/*
 * Lets FFmpeg read one file through a custom I/O context, whose callbacks get this object back as
 * their opaque pointer. Reading stops with an error once the deadline has passed, and with an end
 * of file once the byte budget without audio is used up. A flag records the second case, so that
 * it can be told from a real end.
 */
#include "AudioInput.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace lumoreco::fp {

namespace {

// FFmpeg's own buffer size for files.
constexpr int kBufferBytes = 32 * 1024;

}  // namespace

AudioInput::~AudioInput() {
    if (io_ != nullptr) {
        // The buffer may have been replaced by FFmpeg; the context says which one is current.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

bool AudioInput::Open(const std::string& path, std::chrono::steady_clock::time_point deadline,
                      std::string* error) {
    deadline_ = deadline;
    if (!file_.Open(path, error)) return false;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (buffer != nullptr) {
        io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &AudioInput::ReadPacket, nullptr,
                                 &AudioInput::Seek);
    }
    if (io_ == nullptr) {
        // No context took the buffer over, so it is still owned here; av_free accepts the null of
        // a failed av_malloc.
        av_free(buffer);
        *error = "out of memory";
        return false;
    }
    return true;
}

int AudioInput::ReadPacket(void* self, uint8_t* buffer, int size) {
    auto* input = static_cast<AudioInput*>(self);
    if (std::chrono::steady_clock::now() > input->deadline_) return AVERROR_EXIT;
    const int64_t room = kMaxBytesWithoutAudio - input->bytesWithoutAudio_;
    if (room <= 0) {
        input->budgetSpent_ = true;
        return AVERROR_EOF;
    }
    // The request is cut to the budget: with 1000 bytes left, a call for 32768 gets at most 1000.
    const int64_t got = input->file_.Read(buffer, static_cast<size_t>(std::min<int64_t>(size, room)));
    if (got < 0) return AVERROR(EIO);
    // FFmpeg expects AVERROR_EOF at the end, not a count of 0.
    if (got == 0) return AVERROR_EOF;
    input->bytesWithoutAudio_ += got;
    return static_cast<int>(got);
}

int64_t AudioInput::Seek(void* self, int64_t offset, int whence) {
    auto* input = static_cast<AudioInput*>(self);
    // This flag can be combined with the other values and would make the comparisons below miss.
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE) return input->file_.Size();
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const ReadOnlyFile::From from = whence == SEEK_SET   ? ReadOnlyFile::From::kStart
                                    : whence == SEEK_CUR ? ReadOnlyFile::From::kCurrent
                                                         : ReadOnlyFile::From::kEnd;
    const int64_t position = input->file_.Seek(offset, from);
    return position < 0 ? AVERROR(EINVAL) : position;
}

}  // namespace lumoreco::fp
