// The C interface: plain structures in, plain structures out, over the same drivers as the class.
// No exception leaves it; every failure is a status.
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "LumoRecoSong.h"
#include "capi/CallResults.h"
#include "common/ServerAddress.h"
#include "interface/RecognitionContext.h"
#include "lumoreco.h"

#ifndef LUMORECO_VERSION_TEXT
#error "the build gives the version text"
#endif

// The structures are part of the binary interface: their layouts never change, they only grow.
static_assert(std::is_standard_layout<lumoreco_result>::value, "lumoreco_result is plain");
// A caller passes this size as result_size, and IsKnownResultSize compares it exactly, so a
// changed total would turn away programs built with the present header.
static_assert(sizeof(lumoreco_result) == 1600, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, signature) == 12, "lumoreco_result layout");
// The signature takes bytes 12 to 19, and the fingerprint fills the 1024 bytes from 20 up to the
// title at 1044.
static_assert(offsetof(lumoreco_result, fingerprint) == 20, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, title) == 1044, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, album) == 1300, "lumoreco_result layout");
// A caller with the shorter layout receives just the first LUMORECO_RESULT_SIZE_0_1 bytes of each
// record. A field inserted before file_status would shift what that caller reads.
static_assert(offsetof(lumoreco_result, file_status) == LUMORECO_RESULT_SIZE_0_1,
              "version 0.2 appends behind the fields of 0.1");
// 1560 is a multiple of 8, so an eight-byte score needs no padding that could differ between
// platforms.
static_assert(offsetof(lumoreco_result, score) == 1560, "lumoreco_result layout");
static_assert(offsetof(lumoreco_result, settled_by) == 1568, "lumoreco_result layout");
static_assert(sizeof(lumoreco_statistics) == 12, "lumoreco_statistics layout");
// IdentifyBatch copies the fingerprint with the size of the target field, so a shorter source
// would be read past its end.
static_assert(sizeof(RECO_RESULT::fingerprint) == sizeof(lumoreco_result::fingerprint),
              "both interfaces carry the same fingerprint");

// The handle C callers hold. It contains the recognition context by value, so settings and
// statistics live exactly as long as the handle does.
struct lumoreco_context {
    lumoreco::RecognitionContext recognition;
};

namespace {

using lumoreco::capi::IsKnownResultSize;

// The context of the functions that take none, made when the library is loaded.
lumoreco_context& DefaultContext() {
    // Built by the first call that gets here, and just once even when several threads arrive
    // together. Later calls share its server settings and statistics.
    static lumoreco_context context;
    return context;
}

// Runs body, turning what may escape it (only an allocation failure, or a fault of ours) into a
// status.
template <typename Body>
int Guarded(Body&& body) noexcept {
    // C callers cannot handle a C++ exception, and one leaving this noexcept function would end
    // the process. The allocation failure is caught first because the general handler would
    // otherwise report it as an internal error.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return LUMORECO_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return LUMORECO_ERROR_INTERNAL;
    }
}

int SetServer(lumoreco_context* context, const char* address, const char* prefix1, const char* prefix2,
              const char* prefix3) {
    // The prefixes are not checked here and reach SetSettings as the caller gave them.
    if (context == nullptr || address == nullptr) return LUMORECO_ERROR_ARGUMENT;
    return Guarded([&] {
        // "HOST:PORT" means http://HOST:PORT/, as everywhere a server address is taken; an
        // address the rule refuses is kept as given and fails at the first request.
        std::string url;
        std::string refused;
        // An empty address skips ServerUrl and is stored empty. After a refusal the assignment
        // also replaces whatever ServerUrl may have left in url.
        if (*address == '\0' || !lumoreco::common::ServerUrl(address, url, refused)) url = address;
        lumoreco::SetSettings(context->recognition, url.c_str(), prefix1, prefix2, prefix3);
        // A refused address also ends in LUMORECO_OK, and the text in refused is dropped, so this
        // status does not tell the caller that the address is usable.
        return static_cast<int>(LUMORECO_OK);
    });
}

int GetStatistics(const lumoreco_context* context, lumoreco_statistics* statistics, size_t statistics_size) {
    // The size must match exactly; unlike the result records, the statistics have no older layout
    // that is accepted.
    if (context == nullptr || statistics == nullptr || statistics_size != sizeof(lumoreco_statistics))
        return LUMORECO_ERROR_ARGUMENT;
    // These are the figures the context holds at this moment; nothing is computed or reset here,
    // so asking twice without a call in between gives the same answer.
    const lumoreco::QueryStatistics& s = context->recognition.statistics;
    statistics->engine_milliseconds = s.fpTime;
    statistics->answer_length = s.answerLength;
    statistics->request_sent = s.requestSent ? 1 : 0;
    return LUMORECO_OK;
}

int Identify(lumoreco_context* context, const char* const* paths, size_t count, lumoreco_result* results,
             size_t result_size) {
    // A count of zero is an argument error, not an empty success. The size is checked here because
    // IdentifyBatch uses it unchecked as the distance between records.
    if (context == nullptr || paths == nullptr || count == 0 || results == nullptr ||
        !IsKnownResultSize(result_size))
        return LUMORECO_ERROR_ARGUMENT;
    // Every path is looked at before IdentifyBatch clears the results, so a null at any place
    // leaves the caller's array untouched.
    for (size_t k = 0; k < count; ++k)
        if (paths[k] == nullptr) return LUMORECO_ERROR_ARGUMENT;
    return Guarded([&] {
        // results is typed for the current layout but handed on as plain bytes: with a result_size
        // of 1600, record 2 starts at byte 3200, and with the older size correspondingly earlier.
        return lumoreco::capi::IdentifyBatch(context->recognition, paths, count, results, result_size);
    });
}

int IdentifyFingerprint(lumoreco_context* context, const char* path, const uint32_t* fingerprint,
                        int run_engine, lumoreco_result* result, size_t result_size) {
    // fingerprint may be null, and IdentifyOne then starts from all-zero words.
    if (context == nullptr || path == nullptr || result == nullptr || !IsKnownResultSize(result_size))
        return LUMORECO_ERROR_ARGUMENT;
    return Guarded([&] {
        // C has passed an int, so any nonzero value, not just 1, asks for the engine.
        return lumoreco::capi::IdentifyOne(context->recognition, path, fingerprint, run_engine != 0, result,
                                           result_size);
    });
}

int IdentifyFingerprints(lumoreco_context* context, const char* const* paths, const uint32_t* fingerprints,
                         size_t count, lumoreco_result* results, size_t result_size) {
    // Here fingerprints is required, because IdentifyStored has no engine run to fall back on. The
    // array must hold LUMORECO_FINGERPRINT_WORDS words for each path, including paths too long to
    // be asked about: the words of path 3 start at 3 * LUMORECO_FINGERPRINT_WORDS.
    if (context == nullptr || paths == nullptr || fingerprints == nullptr || count == 0 ||
        results == nullptr || !IsKnownResultSize(result_size))
        return LUMORECO_ERROR_ARGUMENT;
    for (size_t k = 0; k < count; ++k)
        if (paths[k] == nullptr) return LUMORECO_ERROR_ARGUMENT;
    return Guarded([&] {
        return lumoreco::capi::IdentifyStored(context->recognition, paths, fingerprints, count, results,
                                              result_size);
    });
}

}  // namespace

extern "C" {

// The text is a literal that lives as long as the library is loaded; the caller must not free it.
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
        case LUMORECO_ERROR_ENGINE:
            return "the fingerprint engine did not run through";
        case LUMORECO_ERROR_TEMP_FOLDER:
            return "the private temporary folder for the engine (TMPDIR/lumoreco-<uid>) is a link, belongs "
                   "to another user or cannot be made";
        // The number is written out, so it has to follow LUMORECO_MAX_PATH by hand. IdentifyOne
        // returns this status; the list calls skip an overlong path, leave its record as failed
        // and carry on.
        case LUMORECO_ERROR_PATH_TOO_LONG:
            return "the path is longer than 259 bytes";
        // Unknown values also get a text, so a caller can print the result without testing for
        // null.
        default:
            return "unknown status";
    }
}

LUMORECO_C_API lumoreco_context* lumoreco_context_create(void) {
    // If there is no memory for the context the caller gets null, which the functions taking a
    // context answer with LUMORECO_ERROR_ARGUMENT.
    return new (std::nothrow) lumoreco_context();
}

// Null is allowed, since deleting it does nothing. No call may still be running on the context,
// and the pointer is dead afterwards.
LUMORECO_C_API void lumoreco_context_destroy(lumoreco_context* context) { delete context; }

LUMORECO_C_API int lumoreco_context_set_server(lumoreco_context* context, const char* address,
                                               const char* prefix1, const char* prefix2,
                                               const char* prefix3) {
    return SetServer(context, address, prefix1, prefix2, prefix3);
}

LUMORECO_C_API int lumoreco_context_get_statistics(lumoreco_context* context, lumoreco_statistics* statistics,
                                                   size_t statistics_size) {
    return GetStatistics(context, statistics, statistics_size);
}

LUMORECO_C_API int lumoreco_context_identify(lumoreco_context* context, const char* const* paths,
                                             size_t count, lumoreco_result* results, size_t result_size) {
    return Identify(context, paths, count, results, result_size);
}

LUMORECO_C_API int lumoreco_context_identify_fingerprint(lumoreco_context* context, const char* path,
                                                         const uint32_t* fingerprint, int run_engine,
                                                         lumoreco_result* result, size_t result_size) {
    return IdentifyFingerprint(context, path, fingerprint, run_engine, result, result_size);
}

LUMORECO_C_API int lumoreco_context_identify_fingerprints(lumoreco_context* context, const char* const* paths,
                                                          const uint32_t* fingerprints, size_t count,
                                                          lumoreco_result* results, size_t result_size) {
    return IdentifyFingerprints(context, paths, fingerprints, count, results, result_size);
}

LUMORECO_C_API int lumoreco_set_server(const char* address, const char* prefix1, const char* prefix2,
                                       const char* prefix3) {
    // The address set here serves the functions without a context parameter; contexts from
    // lumoreco_context_create keep their own and need lumoreco_context_set_server.
    return SetServer(&DefaultContext(), address, prefix1, prefix2, prefix3);
}

LUMORECO_C_API int lumoreco_get_statistics(lumoreco_statistics* statistics, size_t statistics_size) {
    // Reports on calls made through the default context, not on those made with a context of the
    // caller's own.
    return GetStatistics(&DefaultContext(), statistics, statistics_size);
}

LUMORECO_C_API int lumoreco_identify(const char* const* paths, size_t count, lumoreco_result* results,
                                     size_t result_size) {
    return Identify(&DefaultContext(), paths, count, results, result_size);
}

LUMORECO_C_API int lumoreco_identify_fingerprint(const char* path, const uint32_t* fingerprint,
                                                 int run_engine, lumoreco_result* result,
                                                 size_t result_size) {
    // Uses the server set by lumoreco_set_server, under the same argument rules as the form that
    // takes a context.
    return IdentifyFingerprint(&DefaultContext(), path, fingerprint, run_engine, result, result_size);
}

}  // extern "C"
