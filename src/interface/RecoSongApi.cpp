// The exported class: its static operations over the one context it keeps.
#include "LumoRecoSong.h"
#include "interface/ClassContext.h"
#include "interface/Recognition.h"

namespace lumoreco {

RecognitionContext& ClassContext() {
    // Constructed on the first call and shared from then on. The language guards only the
    // construction, so overlapping calls would race on its strings and counters.
    static RecognitionContext context;
    return context;
}

}  // namespace lumoreco

using lumoreco::ClassContext;
using lumoreco::RanThrough;

void VQ_CRecoSong::SetInfo(const char* szServerAddress, const char* szPrefixPart1, const char* szPrefixPart2,
                           const char* szPrefixPart3) {
    lumoreco::SetSettings(ClassContext(), szServerAddress, szPrefixPart1, szPrefixPart2, szPrefixPart3);
}

void VQ_CRecoSong::GetFPTimeAndInfo(int* pFpTime, int* pStat2, int* pStat3, int* pAnswerLength,
                                    bool* pExchangeSent) {
    // fpTime can stem from an earlier run: RecognizeBatch does not reset it when the first answer
    // settles every file, whereas RecognizeByFingerprint zeroes it before its work.
    const auto& m = ClassContext();
    if (pFpTime != nullptr) *pFpTime = m.statistics.fpTime;
    if (pStat2 != nullptr) *pStat2 = m.stat2;
    if (pStat3 != nullptr) *pStat3 = m.stat3;
    if (pAnswerLength != nullptr) *pAnswerLength = m.statistics.answerLength;
    if (pExchangeSent != nullptr) *pExchangeSent = m.statistics.requestSent;
}

bool VQ_CRecoSong::RecoSongs(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos) {
    return RecoSongs2(paths, infos, nullptr);
}

bool VQ_CRecoSong::RecoSongs2(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                              std::vector<RECO_RESULT>* pResults) {
    // True means the last query was made, not that a song was recognised: kNoAnswer gives true,
    // kNoFiles false. Callers must look at bFound in each info.
    return RanThrough(lumoreco::RecognizeBatch(ClassContext(), paths, infos, pResults));
}

bool VQ_CRecoSong::RecoSongByFp(const std::string& path, RECO_SONG_INFO& info, unsigned int* pFingerprint,
                                bool runEngine) {
    // pFingerprint may be null; otherwise its words go in and are overwritten only when the song
    // is found.
    return RanThrough(lumoreco::RecognizeByFingerprint(ClassContext(), path, info, pFingerprint, runEngine));
}

// Nothing to copy: the operations work on ClassContext(), whichever object is assigned.
VQ_CRecoSong& VQ_CRecoSong::operator=(const VQ_CRecoSong&) { return *this; }
