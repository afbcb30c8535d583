/* The C interface as a C program uses it.
 *
 *   c_interface_test                                       argument and state checks only
 *   c_interface_test URL EXACT TITLE1 REENCODED TITLE2 UNKNOWN     also a real batch
 *
 * EXACT is a byte copy of a catalogue file whose title is TITLE1, REENCODED a catalogue song
 * titled TITLE2 in another codec, UNKNOWN a song the catalogue does not hold; the server at URL
 * serves that catalogue. Exits 0 when every check holds. */
#include <stdio.h>
#include <string.h>

#include "lumoreco.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static int all_zero(const uint32_t* words, size_t n) {
    size_t k;
    for (k = 0; k < n; ++k)
        if (words[k] != 0) return 0;
    return 1;
}

static void check_arguments_and_state(void) {
    lumoreco_result result;
    lumoreco_statistics stats;
    const char* paths[2] = {"a.mp3", NULL};
    const char* one[1] = {"/nonexistent/a.mp3"};

    CHECK(strchr(lumoreco_version(), '.') != NULL);
    CHECK(strcmp(lumoreco_status_text(LUMORECO_OK), "ok") == 0);
    CHECK(strcmp(lumoreco_status_text(-7), "unknown status") == 0);

    /* Right after load nothing has run. */
    CHECK(lumoreco_get_statistics(&stats, sizeof stats) == LUMORECO_OK);
    CHECK(stats.engine_milliseconds == 0 && stats.answer_length == 0 && stats.request_sent == 0);
    CHECK(lumoreco_get_statistics(&stats, sizeof stats - 1) == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_get_statistics(NULL, sizeof stats) == LUMORECO_ERROR_ARGUMENT);

    /* Wrong arguments are refused before anything runs. */
    CHECK(lumoreco_set_server(NULL, "a", "b", "c") == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_identify(NULL, 1, &result, sizeof result) == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_identify(paths, 0, &result, sizeof result) == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_identify(paths, 2, &result, sizeof result) == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_identify(paths, 1, &result, sizeof result + 4) == LUMORECO_ERROR_ARGUMENT);
    CHECK(lumoreco_identify_fingerprint(NULL, NULL, 0, &result, sizeof result) == LUMORECO_ERROR_ARGUMENT);

    /* No address set yet, and an empty one stored, both stop the recognition at once. */
    CHECK(lumoreco_identify(one, 1, &result, sizeof result) == LUMORECO_ERROR_NO_SERVER);
    CHECK(lumoreco_set_server("", NULL, NULL, NULL) == LUMORECO_OK);
    CHECK(lumoreco_identify_fingerprint(one[0], NULL, 0, &result, sizeof result) == LUMORECO_ERROR_NO_SERVER);

    /* A server that is not there: the query cannot go out, and the statistics say so. */
    CHECK(lumoreco_set_server("http://127.0.0.1:1/", "c-test", "1", "") == LUMORECO_OK);
    CHECK(lumoreco_identify_fingerprint(one[0], NULL, 0, &result, sizeof result) == LUMORECO_ERROR_NOT_DONE);
    CHECK(lumoreco_get_statistics(&stats, sizeof stats) == LUMORECO_OK);
    CHECK(stats.request_sent == 0);
    CHECK(result.found == 0 && result.title[0] == '\0');
}

static void check_batch(const char* url, const char* exact, const char* exact_title, const char* reencoded,
                        const char* reencoded_title, const char* unknown) {
    const char* paths[3];
    lumoreco_result results[3];
    lumoreco_result again;
    lumoreco_statistics stats;
    paths[0] = exact;
    paths[1] = reencoded;
    paths[2] = unknown;

    CHECK(lumoreco_set_server(url, "c-test", "1", "") == LUMORECO_OK);
    CHECK(lumoreco_identify(paths, 3, results, sizeof results[0]) == LUMORECO_OK);

    /* The exact copy settles by signature, the re-encode by fingerprint, the unknown not at all. */
    CHECK(results[0].found == 1 && results[0].outcome == LUMORECO_OUTCOME_SETTLED);
    CHECK(strcmp(results[0].title, exact_title) == 0);
    CHECK(results[0].answer_id != 0 && results[0].signature[0] != 0);
    CHECK(all_zero(results[0].fingerprint, LUMORECO_FINGERPRINT_WORDS));

    CHECK(results[1].found == 1 && results[1].outcome == LUMORECO_OUTCOME_FINGERPRINT);
    CHECK(strcmp(results[1].title, reencoded_title) == 0);
    CHECK(!all_zero(results[1].fingerprint, LUMORECO_FINGERPRINT_WORDS));

    /* How each file ended, and the evidence of the two recognised ones. */
    CHECK(results[0].file_status == LUMORECO_FILE_FOUND && strcmp(results[0].settled_by, "signature") == 0);
    CHECK(results[1].file_status == LUMORECO_FILE_FOUND &&
          strncmp(results[1].settled_by, "fingerprint-", 12) == 0);
    CHECK(results[1].score > 0.0 && results[1].score <= 1.0);
    CHECK(results[2].file_status == LUMORECO_FILE_NOT_FOUND && results[2].score == -1.0);

    CHECK(results[2].found == 0 && results[2].outcome == LUMORECO_OUTCOME_SETTLED);
    CHECK(results[2].title[0] == '\0' && results[2].answer_id == 0);

    CHECK(lumoreco_get_statistics(&stats, sizeof stats) == LUMORECO_OK);
    CHECK(stats.request_sent == 1 && stats.answer_length > 0 && stats.engine_milliseconds > 0);

    /* The kept fingerprint recognises the file again without the engine. */
    CHECK(lumoreco_identify_fingerprint(reencoded, results[1].fingerprint, 0, &again, sizeof again) ==
          LUMORECO_OK);
    CHECK(again.found == 1 && strcmp(again.title, reencoded_title) == 0);
    CHECK(again.outcome == LUMORECO_OUTCOME_FINGERPRINT);
    CHECK(memcmp(again.fingerprint, results[1].fingerprint, sizeof again.fingerprint) == 0);
    CHECK(lumoreco_get_statistics(&stats, sizeof stats) == LUMORECO_OK);
    CHECK(stats.engine_milliseconds == 0);
}

int main(int argc, char** argv) {
    check_arguments_and_state();
    if (argc == 7) {
        check_batch(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [URL EXACT TITLE1 REENCODED TITLE2 UNKNOWN]\n", argv[0]);
        return 2;
    }
    if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
    return failures == 0 ? 0 : 1;
}
