#include "LibraryRecognizer.h"

#include <algorithm>

namespace lumoreco::cli {

LibraryRecognizer::LibraryRecognizer() : links_(runFolder_.path()) {}

void LibraryRecognizer::SetInfo(const std::string& server, const std::array<std::string, 3>& info) {
    VQ_CRecoSong::SetInfo(server.c_str(), info[0].c_str(), info[1].c_str(), info[2].c_str());
}

bool LibraryRecognizer::RecognizeBatch(const std::vector<std::string>& paths,
                                       std::vector<RECO_SONG_INFO>& infos,
                                       std::vector<RECO_RESULT>& results) {
    std::vector<std::string> libraryPaths;
    libraryPaths.reserve(paths.size());
    for (const std::string& path : paths) libraryPaths.push_back(links_.ForLibrary(path));
    results.clear();  // the library appends behind what the list holds
    return VQ_CRecoSong::RecoSongs2(libraryPaths, infos, &results);
}

bool LibraryRecognizer::RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info,
                                               Fingerprint& fingerprint, bool runEngine) {
    unsigned int words[256];
    std::copy(fingerprint.begin(), fingerprint.end(), words);
    bool ok = VQ_CRecoSong::RecoSongByFp(links_.ForLibrary(path), info, words, runEngine);
    std::copy(std::begin(words), std::end(words), fingerprint.begin());
    return ok;
}

TransportStats LibraryRecognizer::Stats() {
    TransportStats s;
    VQ_CRecoSong::GetFPTimeAndInfo(&s.fpTimeMs, nullptr, nullptr, &s.answerLength, &s.requestSent);
    return s;
}

}  // namespace lumoreco::cli
