/* lumoreco: the C interface of the song recognition library.
 *
 * The same recognition as the class VQ_CRecoSong (LumoRecoSong.h), for callers that cannot use a
 * C++ class across a library boundary: programs built with another compiler or standard library,
 * and other languages. Nothing but C types crosses this interface.
 *
 * For a batch of files the library reads each file's tags, computes a cheap signature from one
 * block of its bytes and asks the recognition server about the whole batch in one query; files the
 * server cannot place from the signature are fingerprinted by the engine program recoEngine.exe,
 * which lies beside the library, and asked about in a second query.
 *
 * State: one set of settings and statistics per loaded library, shared by every call. Every call
 * runs on the caller's thread and blocks until it is done; calls are not to overlap (serialise
 * them when several threads use the library).
 *
 * Texts: paths, settings and answer texts are 8-bit strings, UTF-8 on Linux and the ANSI code page
 * on Windows, passed on as they are. Answer texts are cut to their field's size minus one byte and
 * always end with a zero byte.
 *
 * Versions: later versions only append fields to the structures and keep the sizes given here
 * working; every call that takes a structure takes its size too.
 */
#ifndef LUMORECO_H
#define LUMORECO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(LUMORECO_C_BUILDING)
#define LUMORECO_C_API __declspec(dllexport)
#else
#define LUMORECO_C_API __declspec(dllimport)
#endif
#else
#define LUMORECO_C_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define LUMORECO_FINGERPRINT_WORDS 256
#define LUMORECO_TITLE_SIZE 128
#define LUMORECO_ARTIST_SIZE 128
#define LUMORECO_ALBUM_SIZE 256

/* What every call returns. */
typedef enum lumoreco_status {
    LUMORECO_OK = 0,
    LUMORECO_ERROR_ARGUMENT = 1,  /* a null pointer, no paths, or a structure size not known */
    LUMORECO_ERROR_NO_SERVER = 2, /* no server address is set */
    LUMORECO_ERROR_NOT_DONE = 3,  /* the recognition did not run through: no tags could be read
                                     for the list, the engine failed, or the last request did
                                     not reach the server (see the statistics) */
    LUMORECO_ERROR_OUT_OF_MEMORY = 4,
    LUMORECO_ERROR_INTERNAL = 5,
    LUMORECO_ERROR_NO_ANSWER = 6 /* the server took the last request but sent no answer text */
} lumoreco_status;

/* How a file's recognition ended (lumoreco_result.outcome). */
typedef enum lumoreco_outcome {
    /* The signature query did not recognise the file and no fingerprint query completed. */
    LUMORECO_OUTCOME_OPEN = 0,
    /* Recognised by the signature query; or not recognised although a fingerprint query
       completed (found tells which). */
    LUMORECO_OUTCOME_SETTLED = 1,
    /* Recognised by the fingerprint query: fingerprint holds the words to keep and hand to
       lumoreco_identify_fingerprint later. */
    LUMORECO_OUTCOME_FINGERPRINT = 2
} lumoreco_outcome;

/* The result for one file. */
typedef struct lumoreco_result {
    int32_t found;         /* 1 when the server recognised the song, else 0 */
    int32_t outcome;       /* a lumoreco_outcome */
    int32_t answer_id;     /* the server's identifier of the song, 0 unless recognised
                              (lumoreco_identify only) */
    uint32_t signature[2]; /* the file signature; 0, 0 when none could be computed
                              (lumoreco_identify only) */
    uint32_t fingerprint[LUMORECO_FINGERPRINT_WORDS]; /* all 0 unless outcome is 2 */
    char title[LUMORECO_TITLE_SIZE];                  /* empty unless found */
    char artist[LUMORECO_ARTIST_SIZE];
    char album[LUMORECO_ALBUM_SIZE];
} lumoreco_result;

/* What the last calls left behind. */
typedef struct lumoreco_statistics {
    int32_t engine_milliseconds; /* of the last successful engine run; reset by
                                    lumoreco_identify_fingerprint */
    int32_t answer_length;       /* bytes of the last encoded answer */
    int32_t request_sent;        /* 1 when the last request went out, else 0 */
} lumoreco_statistics;

/* The library's version, as "MAJOR.MINOR.PATCH". */
LUMORECO_C_API const char* lumoreco_version(void);

/* A short English text for a lumoreco_status; "unknown status" for other values. */
LUMORECO_C_API const char* lumoreco_status_text(int status);

/* Sets the server address and the three texts every query line carries (joined by commas); a
   null text stands for "". Applies from the next recognition call. An empty address is stored
   and makes the recognition calls return LUMORECO_ERROR_NO_SERVER. */
LUMORECO_C_API int lumoreco_set_server(const char* address, const char* prefix1, const char* prefix2,
                                       const char* prefix3);

/* Fills *statistics; statistics_size is sizeof(lumoreco_statistics). */
LUMORECO_C_API int lumoreco_get_statistics(lumoreco_statistics* statistics, size_t statistics_size);

/* Recognises a batch: one signature query for every file, then at most one engine run and one
   fingerprint query for the files left open. results receives count records, path k's record at
   index k; result_size is sizeof(lumoreco_result). On an error the records say nothing. */
LUMORECO_C_API int lumoreco_identify(const char* const* paths, size_t count, lumoreco_result* results,
                                     size_t result_size);

/* Recognises one file with a single fingerprint query: fingerprint (LUMORECO_FINGERPRINT_WORDS
   words, or null for zeros) is sent as it is, or replaced by a fresh engine run when run_engine
   is not 0. LUMORECO_OK once the query was sent; result->found tells whether the song was
   recognised, and then result->fingerprint holds the words the query settled with and outcome is
   LUMORECO_OUTCOME_FINGERPRINT. */
LUMORECO_C_API int lumoreco_identify_fingerprint(const char* path, const uint32_t* fingerprint,
                                                 int run_engine, lumoreco_result* result, size_t result_size);

#ifdef __cplusplus
}
#endif

#endif /* LUMORECO_H */
