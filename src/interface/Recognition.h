// The two recognition drivers. Each runs on the context it is given and reports how the run ended;
// the class, the C interface and the tools are faces over them.
#ifndef LUMORECO_INTERFACE_RECOGNITION_H
#define LUMORECO_INTERFACE_RECOGNITION_H

#include <cstdint>
#include <string>
#include <vector>

#include "LumoRecoSong.h"
#include "interface/RecognitionContext.h"
#include "interface/RunStatus.h"
#include "protocol/AnswerParser.h"

namespace lumoreco {

// What a run learned of one file beyond the class's records.
struct FileReport {
    bool missing = false;           // no file at the (stored) path when its record was made
    bool notFingerprinted = false;  // the engine ran over it and gave it no fingerprint
    bool answeredNotFound = false;  // the server's last word on it was that it does not know it
    double score = -1.0;            // the match evidence of a recognised file: the decision's score
    std::string settledBy;          // and how it settled; -1 and empty when the server gave none
};

// A signature query for every path, then one engine run and one fingerprint query for the files
// the first answer left open; infos and *pResults as the class's RecoSongs2 leaves them. With
// pReports (one report per path, behind what it held) a file the engine gave no fingerprint is
// kept out of the fingerprint query and reported; without, it is asked about as the engine left
// it, as the class does.
RunStatus RecognizeBatch(RecognitionContext& context, const std::vector<std::string>& paths,
                         std::vector<RECO_SONG_INFO>& infos, std::vector<RECO_RESULT>* pResults,
                         std::vector<FileReport>* pReports = nullptr);

// One fingerprint query for one file, with the words in pFingerprint (null: zeros) or a fresh
// engine run; info and *pFingerprint as the class's RecoSongByFp leaves them. With pReport a file
// the engine gave no fingerprint is not asked about, and the report says so.
RunStatus RecognizeByFingerprint(RecognitionContext& context, const std::string& path, RECO_SONG_INFO& info,
                                 unsigned int* pFingerprint, bool runEngine, FileReport* pReport = nullptr);

// One fingerprint query for a list of files, each with the caller's stored words, and no engine
// run: fingerprints holds one record's worth of words per path (path k's from k times that), sent
// as they are. infos and reports get one record per path, as the single-file driver leaves them
// without an engine run. The list is at most the server's line limit long.
RunStatus RecognizeByStoredFingerprints(RecognitionContext& context, const std::vector<std::string>& paths,
                                        const uint32_t* fingerprints, std::vector<RECO_SONG_INFO>& infos,
                                        std::vector<FileReport>& reports);

}  // namespace lumoreco

#endif
