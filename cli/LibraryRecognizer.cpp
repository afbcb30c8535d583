/*
 * Carries the tool's recognition calls over to the library's C interface and its answers back.
 * Each recognising method swaps long paths for short links, lays its input out as plain arrays,
 * calls the library on the one context this object owns, and copies the C records into the tool's
 * types through Fill. Status codes become CallStatus for the whole call and FileState for a single
 * file. The server set by SetInfo stays with the context, so SetInfo belongs before the first
 * recognition.
 */
#include "LibraryRecognizer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lumoreco.h"

namespace lumoreco::cli {

namespace {

// The paths as the library is handed them: a path longer than a work record holds becomes a
// short link in the run folder that names the same file.
struct LibraryPaths {
    LibraryPaths(LongPathLinks& links, const std::vector<std::string>& paths) {
        texts.reserve(paths.size());
        for (const std::string& path : paths) texts.push_back(links.ForLibrary(path));
        // The pointers are taken only once texts is complete: a string that moved while the vector
        // grew could leave its c_str() dangling. For the same reason a copy of this struct would
        // still point into the original's texts.
        list.reserve(texts.size());
        for (const std::string& text : texts) list.push_back(text.c_str());
    }
    std::vector<std::string> texts;
    std::vector<const char*> list;  // into texts
};

// Statuses without a case of their own become kFailed, so a new library code counts as a failure
// and not as success.
CallStatus CallStatusOf(int status) {
    switch (status) {
        case LUMORECO_OK:
            return CallStatus::kOk;
        case LUMORECO_ERROR_NO_SERVER:
            return CallStatus::kNoServer;
        case LUMORECO_ERROR_NOT_DONE:
            return CallStatus::kNotSent;
        case LUMORECO_ERROR_NO_ANSWER:
            return CallStatus::kNoAnswer;
        case LUMORECO_ERROR_ENGINE:
            return CallStatus::kEngineFailed;
        case LUMORECO_ERROR_TEMP_FOLDER:
            return CallStatus::kTempFolder;
        default:
            return CallStatus::kFailed;
    }
}

FileState FileStateOf(int32_t status) {
    switch (status) {
        case LUMORECO_FILE_NOT_FOUND:
            return FileState::kNotFound;
        case LUMORECO_FILE_FOUND:
            return FileState::kFound;
        case LUMORECO_FILE_UNREADABLE:
            return FileState::kUnreadable;
        default:
            return FileState::kFailed;
    }
}

// Copies one C record into the tool's types. The texts are fixed-size arrays that may be full to
// the last byte without a terminator, so strnlen bounds each read by the array's size. Without a
// match the song texts are emptied, whatever the record holds.
void Fill(const lumoreco_result& r, RECO_SONG_INFO& info, FileReport& report) {
    info.bFound = r.found != 0;
    info.strTitle = info.bFound ? std::string(r.title, strnlen(r.title, sizeof r.title)) : "";
    info.strArtist = info.bFound ? std::string(r.artist, strnlen(r.artist, sizeof r.artist)) : "";
    info.strAlbum = info.bFound ? std::string(r.album, strnlen(r.album, sizeof r.album)) : "";
    report.state = FileStateOf(r.file_status);
    report.score = r.score;
    report.settledBy.assign(r.settled_by, strnlen(r.settled_by, sizeof r.settled_by));
}

}  // namespace

LibraryRecognizer::LibraryRecognizer() : links_(runFolder_.path()), context_(lumoreco_context_create()) {
    // The destructor does not run when a constructor throws, but the members already built are
    // still destroyed, and there is no context to release.
    if (context_ == nullptr) throw std::bad_alloc();
}

LibraryRecognizer::~LibraryRecognizer() { lumoreco_context_destroy(context_); }

void LibraryRecognizer::SetInfo(const std::string& server, const std::array<std::string, 3>& info) {
    lumoreco_context_set_server(context_, server.c_str(), info[0].c_str(), info[1].c_str(), info[2].c_str());
}

CallStatus LibraryRecognizer::RecognizeBatch(const std::vector<std::string>& paths,
                                             std::vector<RECO_SONG_INFO>& infos,
                                             std::vector<RECO_RESULT>& results,
                                             std::vector<FileReport>& reports) {
    // The library fails a path longer than a work record holds; a short link in the run folder
    // names the same file.
    const LibraryPaths library(links_, paths);
    const std::vector<const char*>& list = library.list;

    // The three lists get one default entry per path before anything else, so they line up with
    // paths by index on every return below, an empty batch included.
    infos.assign(paths.size(), RECO_SONG_INFO());
    results.assign(paths.size(), RECO_RESULT());
    reports.assign(paths.size(), FileReport());
    if (paths.empty()) return CallStatus::kOk;
    // The records start zeroed, so one that the library leaves unwritten reads as not found with
    // empty texts.
    std::vector<lumoreco_result> out(paths.size());
    const int status =
        lumoreco_context_identify(context_, list.data(), list.size(), out.data(), sizeof out[0]);
    // The records are copied whatever the status, so files answered before a failed call ended
    // keep their results; the caller gets the status beside them.
    for (size_t k = 0; k < paths.size(); ++k) {
        Fill(out[k], infos[k], reports[k]);
        RECO_RESULT& result = results[k];
        result.nOutcome = out[k].outcome;
        result.dwSig1 = out[k].signature[0];
        result.dwSig2 = out[k].signature[1];
        result.lAnswerId = out[k].answer_id;
        std::memcpy(result.fingerprint, out[k].fingerprint, sizeof result.fingerprint);
    }
    return CallStatusOf(status);
}

CallStatus LibraryRecognizer::RecognizeByFingerprint(const std::string& path, RECO_SONG_INFO& info,
                                                     Fingerprint& fingerprint, bool runEngine,
                                                     FileReport& report) {
    // Both array copies between the C record and Fingerprint rely on equal lengths; a change on
    // one side alone stops the build here.
    static_assert(
        sizeof(lumoreco_result::fingerprint) / sizeof(uint32_t) == std::tuple_size<Fingerprint>::value,
        "one fingerprint length");
    uint32_t words[LUMORECO_FINGERPRINT_WORDS];
    std::copy(fingerprint.begin(), fingerprint.end(), words);
    lumoreco_result out;
    // The string that ForLibrary returns is a temporary, but it lives until the end of this whole
    // statement, so its pointer holds during the call.
    const int status = lumoreco_context_identify_fingerprint(context_, links_.ForLibrary(path).c_str(), words,
                                                             runEngine ? 1 : 0, &out, sizeof out);
    report = FileReport();
    // out was not initialised, so it is read only after LUMORECO_OK. On failure info and
    // fingerprint stay as the caller passed them, and report is back to its defaults.
    if (status != LUMORECO_OK) return CallStatusOf(status);
    Fill(out, info, report);
    // The words the query settled with: the engine's fresh ones when it ran and recognised.
    if (out.found != 0)
        std::copy(std::begin(out.fingerprint), std::end(out.fingerprint), fingerprint.begin());
    return CallStatus::kOk;
}

CallStatus LibraryRecognizer::RecognizeByStoredFingerprints(const std::vector<std::string>& paths,
                                                            std::vector<Fingerprint>& fingerprints,
                                                            std::vector<RECO_SONG_INFO>& infos,
                                                            std::vector<FileReport>& reports) {
    infos.assign(paths.size(), RECO_SONG_INFO());
    reports.assign(paths.size(), FileReport());
    if (paths.empty()) return CallStatus::kOk;
    const LibraryPaths library(links_, paths);
    const std::vector<const char*>& list = library.list;
    std::vector<uint32_t> words;
    words.reserve(paths.size() * LUMORECO_FINGERPRINT_WORDS);
    // The words go into one flat array in the order of paths: those of file k start at k *
    // LUMORECO_FINGERPRINT_WORDS. This needs exactly one fingerprint per path, as the loop below
    // also indexes fingerprints by k.
    for (const Fingerprint& fingerprint : fingerprints)
        words.insert(words.end(), fingerprint.begin(), fingerprint.end());

    std::vector<lumoreco_result> out(paths.size());
    const int status = lumoreco_context_identify_fingerprints(context_, list.data(), words.data(),
                                                              list.size(), out.data(), sizeof out[0]);
    for (size_t k = 0; k < paths.size(); ++k) {
        Fill(out[k], infos[k], reports[k]);
        // A recognised file gets back the words in its record; the others keep the ones the caller
        // passed in.
        if (out[k].found != 0)
            std::copy(std::begin(out[k].fingerprint), std::end(out[k].fingerprint), fingerprints[k].begin());
    }
    return CallStatusOf(status);
}

TransportStats LibraryRecognizer::Stats() {
    lumoreco_statistics s;
    TransportStats stats;
    // When the library gives no statistics, s stays unread and the caller gets a default
    // TransportStats, not an error.
    if (lumoreco_context_get_statistics(context_, &s, sizeof s) == LUMORECO_OK) {
        stats.fpTimeMs = s.engine_milliseconds;
        stats.answerLength = s.answer_length;
        stats.requestSent = s.request_sent != 0;
    }
    return stats;
}

}  // namespace lumoreco::cli
