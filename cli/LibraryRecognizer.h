// The recognition operations of the library's C interface (liblumoreco.so), on a context of the
// tool's own.
#ifndef LUMORECO_CLI_LIBRARYRECOGNIZER_H
#define LUMORECO_CLI_LIBRARYRECOGNIZER_H

#include "LongPathLinks.h"
#include "Recognizer.h"
#include "RunFolder.h"

// Declared at global scope, where the C interface has it; inside the namespace it would be a
// different type. A pointer member needs no more than this, so users of this header do not pull in
// lumoreco.h.
struct lumoreco_context;

namespace lumoreco::cli {

class LibraryRecognizer : public Recognizer {
public:
    LibraryRecognizer();
    ~LibraryRecognizer() override;
    // The object owns its context, and a copy would destroy the same one a second time.
    LibraryRecognizer(const LibraryRecognizer&) = delete;
    LibraryRecognizer& operator=(const LibraryRecognizer&) = delete;

    void SetInfo(const std::string& server, const std::array<std::string, 3>& info) override;
    CallStatus RecognizeBatch(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                              std::vector<RECO_RESULT>& results, std::vector<FileReport>& reports) override;
    CallStatus RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info, Fingerprint& fingerprint,
                                      bool runEngine, FileReport& report) override;
    CallStatus RecognizeByStoredFingerprints(const std::vector<std::string>& paths,
                                             std::vector<Fingerprint>& fingerprints,
                                             std::vector<RECO_SONG_INFO>& infos,
                                             std::vector<FileReport>& reports) override;
    TransportStats Stats() override;

private:
    // The order matters: members are built as declared, and links_ is given the path of
    // runFolder_. Destruction runs the other way, so the folder object outlives the links object.
    RunFolder runFolder_;
    LongPathLinks links_;
    // Created in the constructor, never null afterwards, and released in the destructor.
    lumoreco_context* context_;
};

}  // namespace lumoreco::cli

#endif
