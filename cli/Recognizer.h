// The recognition operations the commands use: the library's C interface in the program, a
// scripted stand-in in the tests of the commands.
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

// How a recognition call ended, as the library reports it.
enum class CallStatus {
    kOk,            // the last query was sent and answered
    kNoServer,      // no server address was set
    kNotSent,       // the last request did not reach the server
    kNoAnswer,      // the server took the last request and sent no answer
    kEngineFailed,  // the engine did not run through: the files it was to fingerprint failed
    kTempFolder,    // the private folder of the engine's exchange file is a link or someone else's;
                    // as kEngineFailed
    kFailed,        // anything else: no memory, an argument the library refused, a fault
};

// A short English text for a status, for messages.
inline const char* CallStatusText(CallStatus status) {
    switch (status) {
        case CallStatus::kOk:
            return "ok";
        case CallStatus::kNoServer:
            return "no server address is set";
        case CallStatus::kNotSent:
            return "the request did not reach the server";
        case CallStatus::kNoAnswer:
            return "the server sent no answer";
        case CallStatus::kEngineFailed:
            return "the fingerprint engine did not run through";
        case CallStatus::kTempFolder:
            return "the private temporary folder for the engine (TMPDIR/lumoreco-<uid>) is a link, belongs "
                   "to "
                   "another user or cannot be made";
        case CallStatus::kFailed:
            break;
    }
    return "the recognition did not run through";
}

// What became of one file.
enum class FileState {
    kNotFound,    // asked about; the server does not know the song
    kFound,       // recognised
    kUnreadable,  // missing, or the engine could not decode it: never asked about with a fingerprint
    kFailed,      // the call failed for it (no answer, no engine run, a path the library refuses)
};

// What the library says of one file beyond the class's records.
struct FileReport {
    FileState state = FileState::kFailed;
    // The match evidence of a recognised file, as the server gave it: the decision's score (0 to
    // 1, higher is surer; -1 when none was given) and how it settled ("signature", ...; empty
    // when none was given).
    double score = -1.0;
    std::string settledBy;
};

class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual void SetInfo(const std::string& server, const std::array<std::string, 3>& info) = 0;
    // One batch: infos, results and reports get one record per path.
    virtual CallStatus RecognizeBatch(const std::vector<std::string>& paths,
                                      std::vector<RECO_SONG_INFO>& infos, std::vector<RECO_RESULT>& results,
                                      std::vector<FileReport>& reports) = 0;
    // One file by its fingerprint: `fingerprint` goes out as it is, or is replaced by an engine run.
    virtual CallStatus RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info,
                                              Fingerprint& fingerprint, bool runEngine,
                                              FileReport& report) = 0;
    // Files by the fingerprints stored for them, with no engine run, in one call: infos and
    // reports get one record per path; a recognised file's fingerprint holds the words it settled
    // with. By default one file after the other.
    virtual CallStatus RecognizeByStoredFingerprints(const std::vector<std::string>& paths,
                                                     std::vector<Fingerprint>& fingerprints,
                                                     std::vector<RECO_SONG_INFO>& infos,
                                                     std::vector<FileReport>& reports) {
        infos.assign(paths.size(), RECO_SONG_INFO());
        reports.assign(paths.size(), FileReport());
        CallStatus last = CallStatus::kOk;
        for (size_t k = 0; k < paths.size(); ++k) {
            last = RecognizeByFingerprint(paths[k], infos[k], fingerprints[k], false, reports[k]);
            if (last == CallStatus::kNotSent) break;
        }
        return last;
    }
    virtual TransportStats Stats() = 0;
};

}  // namespace lumoreco::cli

#endif
