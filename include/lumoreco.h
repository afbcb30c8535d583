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
 * State: a lumoreco_context holds one set of settings, statistics and exchange-file numbers. Each
 * context serves one call at a time; different contexts share nothing, so threads that each use
 * their own context run side by side. The functions without a context (lumoreco_set_server,
 * lumoreco_identify, ...) use one default context of the loaded library: their calls are not to
 * overlap (serialise them when several threads use them). Every call runs on the caller's thread
 * and blocks until it is done.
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
    LUMORECO_ERROR_NO_ANSWER = 6,    /* the server took the last request but sent no answer text */
    LUMORECO_ERROR_ENGINE = 7,       /* the engine run failed; the records hold what the signature
                                        query settled, the other files have file_status
                                        LUMORECO_FILE_FAILED */
    LUMORECO_ERROR_TEMP_FOLDER = 8,  /* the private folder for the engine's exchange file
                                       ($TMPDIR/lumoreco-<uid>, else /tmp/lumoreco-<uid>) is a link,
                                       someone else's or cannot be made, so the engine could not
                                       run; the records as for LUMORECO_ERROR_ENGINE */
    LUMORECO_ERROR_PATH_TOO_LONG = 9 /* lumoreco_identify_fingerprint: the path is longer than
                                        LUMORECO_MAX_PATH bytes (a batch fails such a file alone) */
} lumoreco_status;

/* What became of one file (lumoreco_result.file_status). */
typedef enum lumoreco_file_status {
    LUMORECO_FILE_NOT_FOUND = 0,  /* asked about; the server does not know the song */
    LUMORECO_FILE_FOUND = 1,      /* recognised */
    LUMORECO_FILE_UNREADABLE = 2, /* there is no such file, or the engine could not decode it: it
                                     was not asked about with a fingerprint */
    LUMORECO_FILE_FAILED = 3      /* not recognised because the call failed for it: its path is
                                     longer than LUMORECO_MAX_PATH bytes, the engine did not run
                                     or the server was not reached */
} lumoreco_file_status;

/* The longest path the recognition takes, in bytes; a longer path is a failed file, never cut. */
#define LUMORECO_MAX_PATH 259

/* The most files one query carries: what lumoreco-server accepts per request by its default
   limits on lines (1000) and on the body (4 MiB, which fingerprint lines fill first); a longer
   list is asked about in parts of this size. */
#define LUMORECO_MAX_BATCH 768

#define LUMORECO_SETTLED_BY_SIZE 32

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
    /* From here on: fields of version 0.2; a caller that passes LUMORECO_RESULT_SIZE_0_1 as the
       size gets the fields above only. */
    int32_t file_status; /* a lumoreco_file_status */
    /* The match evidence of a recognised file, as the server gave it: its decision's score
       (0 to 1, higher is surer; -1 when the server gave none) and how it settled: "signature",
       "fingerprint-<reason>" (the matcher's reason, for instance "fingerprint-clear") or
       "fingerprint" (empty when the server gave none; docs/internals/ANSWER_FORMAT.md). */
    double score;
    char settled_by[LUMORECO_SETTLED_BY_SIZE];
} lumoreco_result;

/* The size of lumoreco_result in version 0.1, which every call still takes. */
#define LUMORECO_RESULT_SIZE_0_1 1556

/* One set of settings, statistics and exchange-file numbers (see State above). */
typedef struct lumoreco_context lumoreco_context;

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

/* A new context with no server address and zero statistics; null when there is no memory. */
LUMORECO_C_API lumoreco_context* lumoreco_context_create(void);

/* Releases a context; null is ignored. No call may be running on it. */
LUMORECO_C_API void lumoreco_context_destroy(lumoreco_context* context);

/* As lumoreco_set_server, lumoreco_get_statistics, lumoreco_identify and
   lumoreco_identify_fingerprint, on the given context (LUMORECO_ERROR_ARGUMENT when it is null). */
LUMORECO_C_API int lumoreco_context_set_server(lumoreco_context* context, const char* address,
                                               const char* prefix1, const char* prefix2, const char* prefix3);
LUMORECO_C_API int lumoreco_context_get_statistics(lumoreco_context* context, lumoreco_statistics* statistics,
                                                   size_t statistics_size);
LUMORECO_C_API int lumoreco_context_identify(lumoreco_context* context, const char* const* paths,
                                             size_t count, lumoreco_result* results, size_t result_size);
LUMORECO_C_API int lumoreco_context_identify_fingerprint(lumoreco_context* context, const char* path,
                                                         const uint32_t* fingerprint, int run_engine,
                                                         lumoreco_result* result, size_t result_size);

/* Recognises a list of files by fingerprints the caller kept, with no engine run: one
   fingerprint query for the whole list, in parts of at most LUMORECO_MAX_BATCH files.
   fingerprints holds count * LUMORECO_FINGERPRINT_WORDS words, path k's from word
   k * LUMORECO_FINGERPRINT_WORDS, each sent as it is. results receives count records, path k's at
   index k, as lumoreco_identify_fingerprint without run_engine leaves them; result_size as for
   lumoreco_identify. A path longer than LUMORECO_MAX_PATH bytes is LUMORECO_FILE_FAILED and not
   asked about. On an error the records of the parts already done stand, and the files not done
   are LUMORECO_FILE_FAILED. */
LUMORECO_C_API int lumoreco_context_identify_fingerprints(lumoreco_context* context, const char* const* paths,
                                                          const uint32_t* fingerprints, size_t count,
                                                          lumoreco_result* results, size_t result_size);

/* Sets the server address and the three texts every query line carries (joined by commas); a
   null text stands for "". Applies from the next recognition call. An empty address is stored
   and makes the recognition calls return LUMORECO_ERROR_NO_SERVER. The texts go out as they are,
   except that a sequence that would end a query line or open a field of its own is escaped. */
LUMORECO_C_API int lumoreco_set_server(const char* address, const char* prefix1, const char* prefix2,
                                       const char* prefix3);

/* Fills *statistics; statistics_size is sizeof(lumoreco_statistics). */
LUMORECO_C_API int lumoreco_get_statistics(lumoreco_statistics* statistics, size_t statistics_size);

/* Recognises a batch: one signature query for every file, then at most one engine run and one
   fingerprint query for the files left open, in parts of at most LUMORECO_MAX_BATCH files.
   results receives count records, path k's record at index k; result_size is
   sizeof(lumoreco_result) or LUMORECO_RESULT_SIZE_0_1. A file the engine could not decode is
   never asked about with an empty fingerprint: it is LUMORECO_FILE_UNREADABLE. On an error the
   records of the parts already done stand, and the files not done are LUMORECO_FILE_FAILED. */
LUMORECO_C_API int lumoreco_identify(const char* const* paths, size_t count, lumoreco_result* results,
                                     size_t result_size);

/* Recognises one file with a single fingerprint query: fingerprint (LUMORECO_FINGERPRINT_WORDS
   words, or null for zeros) is sent as it is, or replaced by a fresh engine run when run_engine
   is not 0. LUMORECO_OK once the query was sent; result->found tells whether the song was
   recognised, and then result->fingerprint holds the words the query settled with and outcome is
   LUMORECO_OUTCOME_FINGERPRINT. With run_engine, a file the engine could not decode is not asked
   about: LUMORECO_OK with file_status LUMORECO_FILE_UNREADABLE. */
LUMORECO_C_API int lumoreco_identify_fingerprint(const char* path, const uint32_t* fingerprint,
                                                 int run_engine, lumoreco_result* result, size_t result_size);

#ifdef __cplusplus
}
#endif

#endif /* LUMORECO_H */
