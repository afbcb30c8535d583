// Tags and audio properties of one file through TagLib. TagLib picks the format (MP3, FLAC,
// Ogg Vorbis, Opus, MP4/M4A, WMA/ASF, WAV and the rest it knows) from the name and, failing
// that, from the content; this file maps its view onto MusicTag.
#include "TagDealer.h"

#include <sys/stat.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tfile.h>

#include <utility>

#include "TagTexts.h"

namespace {

// Opening a FIFO or a device would block or read forever, and a folder is never audio, so only
// regular files go to TagLib.
bool IsRegularFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// TagLib's MP3 and WAV readers accept any file with the right name, even an empty one, and
// then report properties of all zeros; such a file holds no audio for the player.
bool ShowsAudio(const TagLib::AudioProperties* properties) {
    return properties != nullptr && (properties->sampleRate() > 0 || properties->lengthInMilliseconds() > 0 ||
                                     properties->bitrate() > 0);
}

}  // namespace

bool VQ_CTagDealer::GetTag(const char* path, MusicTag* tag) {
    if (path == nullptr || path[0] == '\0' || tag == nullptr) return false;
    try {
        if (!IsRegularFile(path)) return false;
        const TagLib::FileRef file(path, true, TagLib::AudioProperties::Average);
        if (file.isNull() || !file.file()->isValid()) return false;
        const TagLib::AudioProperties* properties = file.audioProperties();
        if (!ShowsAudio(properties)) return false;

        // Built aside, so that *tag is either left alone or set as a whole.
        MusicTag answer;
        lumotag::FillTexts(file, &answer);
        // bitrate() is in kilobits per second already.
        answer.nBitrateKbps = properties->bitrate() > 0 ? properties->bitrate() : 0;
        answer.nDurationSec = properties->lengthInSeconds() > 0 ? properties->lengthInSeconds() : 0;
        *tag = std::move(answer);
        return true;
    } catch (...) {
        // TagLib is not meant to throw, but an allocation can; the player gets a plain "no tags".
        return false;
    }
}
