// The C interface: plain structures in, plain structures out, over the same drivers as the class.
// No exception leaves it; every failure is a status.
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "LumoRecoSong.h"
#include "interface/ModuleState.h"
#include "lumoreco.h"

#ifndef LUMORECO_VERSION_TEXT
#error "the build gives the version text"
#endif

// The structures are part of the binary interface: their layouts never change, they only grow.
static_assert(std::is_standard_layout<lumoreco_result>::value, "lumoreco_result is plain");
static_assert(sizeof(lumoreco_result) == 1556, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, signature) == 12, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, fingerprint) == 20, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, title) == 1044, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, album) == 1300, "lumoreco_result layout");
static_assert(sizeof(lumoreco_statistics) == 12, "lumoreco_statistics layout");
static_assert(sizeof(RECO_RESULT::fingerprint) == sizeof(lumoreco_result::fingerprint),
              "both interfaces carry the same fingerprint");

namespace {

// Bounded copy that always ends with a zero byte; the answer texts are already cut to these sizes
// inside the library, so this only guards the interface.
template <size_t N>
void CopyText(char (&target)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

void FillSong(lumoreco_result& out, const RECO_SONG_INFO& info) {
    out.found = info.bFound ? 1 : 0;
    CopyText(out.title, info.strTitle);
    CopyText(out.artist, info.strArtist);
    CopyText(out.album, info.strAlbum);
}

int FailureStatus() {
    return lumoreco::Module().serverAddress.empty() ? LUMORECO_ERROR_NO_SERVER : LUMORECO_ERROR_NOT_DONE;
}

// The drivers count a call as done once its last query was made, whether or not the request went
// out or an answer came back; the records then say "not recognised" for every file. Here that is
// an error, so a caller never takes a server it could not reach for one that knows no song.
int LastRequestStatus() {
    int answerLength = 0;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(nullptr, nullptr, nullptr, &answerLength, &sent);
    if (!sent) return LUMORECO_ERROR_NOT_DONE;
    if (answerLength == 0) return LUMORECO_ERROR_NO_ANSWER;
    return LUMORECO_OK;
}

// Runs body, turning what may escape it (only an allocation failure, or a fault of ours) into a
// status.
template <typename Body>
int Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return LUMORECO_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return LUMORECO_ERROR_INTERNAL;
    }
}

}  // namespace

extern "C" {

LUMORECO_C_API const char* lumoreco_version(void) { return LUMORECO_VERSION_TEXT; }

LUMORECO_C_API const char* lumoreco_status_text(int status) {
    switch (status) {
        case LUMORECO_OK:
            return "ok";
        case LUMORECO_ERROR_ARGUMENT:
            return "invalid argument";
        case LUMORECO_ERROR_NO_SERVER:
            return "no server address is set";
        case LUMORECO_ERROR_NOT_DONE:
            return "the recognition did not run through";
        case LUMORECO_ERROR_OUT_OF_MEMORY:
            return "out of memory";
        case LUMORECO_ERROR_INTERNAL:
            return "internal error";
        case LUMORECO_ERROR_NO_ANSWER:
            return "the server sent no answer";
        default:
            return "unknown status";
    }
}

LUMORECO_C_API int lumoreco_set_server(const char* address, const char* prefix1, const char* prefix2,
                                       const char* prefix3) {
    if (address == nullptr) return LUMORECO_ERROR_ARGUMENT;
    return Guarded([&] {
        VQ_CRecoSong::SetInfo(address, prefix1, prefix2, prefix3);
        return LUMORECO_OK;
    });
}

LUMORECO_C_API int lumoreco_get_statistics(lumoreco_statistics* statistics, size_t statistics_size) {
    if (statistics == nullptr || statistics_size != sizeof(lumoreco_statistics))
        return LUMORECO_ERROR_ARGUMENT;
    int fpTime = 0;
    int answerLength = 0;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, nullptr, &answerLength, &sent);
    statistics->engine_milliseconds = fpTime;
    statistics->answer_length = answerLength;
    statistics->request_sent = sent ? 1 : 0;
    return LUMORECO_OK;
}

LUMORECO_C_API int lumoreco_identify(const char* const* paths, size_t count, lumoreco_result* results,
                                     size_t result_size) {
    if (paths == nullptr || count == 0 || results == nullptr || result_size != sizeof(lumoreco_result))
        return LUMORECO_ERROR_ARGUMENT;
    for (size_t k = 0; k < count; ++k)
        if (paths[k] == nullptr) return LUMORECO_ERROR_ARGUMENT;
    std::memset(results, 0, count * sizeof(lumoreco_result));
    return Guarded([&] {
        const std::vector<std::string> list(paths, paths + count);
        std::vector<RECO_SONG_INFO> infos;
        std::vector<RECO_RESULT> records;
        records.reserve(count);
        if (!VQ_CRecoSong::RecoSongs2(list, infos, &records)) return FailureStatus();
        if (const int status = LastRequestStatus(); status != LUMORECO_OK) return status;
        // The drivers give one record per path; anything else would misplace answers, so it is
        // refused rather than cut or padded.
        if (infos.size() != count || records.size() != count)
            return static_cast<int>(LUMORECO_ERROR_INTERNAL);
        for (size_t k = 0; k < count; ++k) {
            lumoreco_result& out = results[k];
            FillSong(out, infos[k]);
            out.outcome = records[k].nOutcome;
            out.answer_id = records[k].lAnswerId;
            out.signature[0] = records[k].dwSig1;
            out.signature[1] = records[k].dwSig2;
            std::memcpy(out.fingerprint, records[k].fingerprint, sizeof out.fingerprint);
        }
        return static_cast<int>(LUMORECO_OK);
    });
}

LUMORECO_C_API int lumoreco_identify_fingerprint(const char* path, const uint32_t* fingerprint,
                                                 int run_engine, lumoreco_result* result,
                                                 size_t result_size) {
    if (path == nullptr || result == nullptr || result_size != sizeof(lumoreco_result))
        return LUMORECO_ERROR_ARGUMENT;
    std::memset(result, 0, sizeof *result);
    return Guarded([&] {
        unsigned int words[LUMORECO_FINGERPRINT_WORDS] = {};
        if (fingerprint != nullptr) std::memcpy(words, fingerprint, sizeof words);
        RECO_SONG_INFO info;
        if (!VQ_CRecoSong::RecoSongByFp(path, info, words, run_engine != 0)) return FailureStatus();
        if (const int status = LastRequestStatus(); status != LUMORECO_OK) return status;
        FillSong(*result, info);
        if (info.bFound) {
            result->outcome = LUMORECO_OUTCOME_FINGERPRINT;
            std::memcpy(result->fingerprint, words, sizeof result->fingerprint);
        } else {
            result->outcome = LUMORECO_OUTCOME_SETTLED;
        }
        return static_cast<int>(LUMORECO_OK);
    });
}

}  // extern "C"
