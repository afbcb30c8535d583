// The recognition operations of liblumorecosong.so.
#ifndef LUMORECO_CLI_LIBRARYRECOGNIZER_H
#define LUMORECO_CLI_LIBRARYRECOGNIZER_H

#include "LongPathLinks.h"
#include "Recognizer.h"
#include "RunFolder.h"

namespace lumoreco::cli {

class LibraryRecognizer : public Recognizer {
public:
    LibraryRecognizer();
    void SetInfo(const std::string& server, const std::array<std::string, 3>& info) override;
    bool RecognizeBatch(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                        std::vector<RECO_RESULT>& results) override;
    bool RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info, Fingerprint& fingerprint,
                                bool runEngine) override;
    TransportStats Stats() override;

private:
    RunFolder runFolder_;
    LongPathLinks links_;
};

}  // namespace lumoreco::cli

#endif
