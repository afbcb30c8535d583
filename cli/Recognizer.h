// The recognition operations the commands use: the exported library in the program, a scripted
// stand-in in the tests of the commands.
#ifndef LUMORECO_CLI_RECOGNIZER_H
#define LUMORECO_CLI_RECOGNIZER_H

#include <array>
#include <string>
#include <vector>

#include "FingerprintStore.h"
#include "LumoRecoSong.h"

namespace lumoreco::cli {

struct TransportStats {
    int fpTimeMs = 0;          // duration of the last successful engine run
    int answerLength = 0;      // bytes of the last answer, as received
    bool requestSent = false;  // whether the last request went out
};

// Whether the last request went out and came back without a single byte of answer (the server
// failed the request, or closed the connection): the files it asked about were not answered,
// whatever the library made of it. The library reports them "not found"; the statistics are the
// only trace. The last request of a batch is its fingerprint query whenever one was sent, and an
// empty signature answer leaves every file open for that query, so only the last one counts.
inline bool AnswerWasEmpty(const TransportStats& stats) {
    return stats.requestSent && stats.answerLength <= 0;
}

class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual void SetInfo(const std::string& server, const std::array<std::string, 3>& info) = 0;
    // One batch: infos and results get one record per path.
    virtual bool RecognizeBatch(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                                std::vector<RECO_RESULT>& results) = 0;
    // One file by its fingerprint: `fingerprint` goes out as it is, or is replaced by an engine run.
    virtual bool RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info,
                                        Fingerprint& fingerprint, bool runEngine) = 0;
    virtual TransportStats Stats() = 0;
};

}  // namespace lumoreco::cli

#endif
