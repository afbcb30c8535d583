#include "matching/OverlapRule.h"

#include <algorithm>

#include "matching/BitErrorRate.h"

namespace lumoreco::server::matching {

OverlapKind ClassifyOverlap(size_t queryWords, size_t songWords, size_t spanWords, size_t comparedWords,
                            const OverlapParams& params) {
    if (comparedWords >= params.minWords) return OverlapKind::Ordinary;
    if (songWords >= params.minWords || comparedWords < params.shortSongMinWords)
        return OverlapKind::TooSmall;
    // Both compared whole: the span reaches within the slack of the longer of the two, so a
    // query much longer than the song never qualifies.
    const size_t longer = std::max(queryWords, songWords);
    return spanWords + params.shortSongSlackWords >= longer ? OverlapKind::ShortSong : OverlapKind::TooSmall;
}

OverlapKind ClassifyOverlapAt(size_t queryWords, size_t songWords, int64_t offset, size_t comparedWords,
                              const OverlapParams& params) {
    const AlignedSpan span = OverlapAt(queryWords, songWords, offset);
    const size_t spanWords = span.last > span.first ? static_cast<size_t>(span.last - span.first) : 0;
    return ClassifyOverlap(queryWords, songWords, spanWords, comparedWords, params);
}

}  // namespace lumoreco::server::matching
