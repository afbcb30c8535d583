// The work record of one audio file during one recognition call. Its memory image is also the
// record format of the engine exchange file, so the layout is fixed byte for byte and checked by
// the compiler below. Integers are little-endian 32-bit words.
#ifndef LUMORECO_COMMON_WORK_RECORD_H
#define LUMORECO_COMMON_WORK_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/FingerprintLength.h"
#include "common/WireFormat.h"

enum : int32_t {
    RECO_STATUS_NONE = 0,       // no answer yet
    RECO_STATUS_FOUND = 1,      // recognised; the answer fields hold the song
    RECO_STATUS_RETRY = 2,      // the server asks to be asked again, with the fingerprint
    RECO_STATUS_NOT_FOUND = 3,  // the server does not know the file; final
    RECO_STATUS_NO_ANSWER = 11  // the query brought no answer text at all
};

// Title, artist and album: once as the server answered them, once as the tags give them.
struct RECO_TEXTS {
    char szTitle[128];
    char szArtist[128];
    char szAlbum[256];
};

struct RECO_ITEM {
    int32_t lAnswerId;  // answer field 0
    int32_t lReserved;
    RECO_TEXTS answerTexts;  // answer fields 1 to 3
    RECO_TEXTS tagTexts;     // from the file's tags; sent in every query line
    // Answer fields 4 to 9 keep the record's names, by their place in the answer line;
    // common::wire::AnswerField names what the server sends there.
    char szAnswerField4[32];   // kYearField; sent back in every query line
    char szAnswerField5[32];   // kTrackField
    char szAnswerField6[128];  // kGenreField
    char szAnswerField7[32];   // kMatchedByField
    // Filled by the engine, or from a stored fingerprint.
    uint32_t fingerprint[lumoreco::common::kFingerprintWords];
    uint32_t dwSig1;  // file signature; 0 when none could be computed
    uint32_t dwSig2;
    char szPath[260];
    int32_t nStatus;     // RECO_STATUS_*
    int32_t nTagValueB;  // the tags' first integer: bit rate in kbit/s
    int32_t nTagValueA;  // the tags' second integer: playing time in seconds
    unsigned char szReserved[32];
    char szAnswerField9[128];  // kCommentField

    // Every byte zero: empty texts, zero words, RECO_STATUS_NONE.
    RECO_ITEM() { std::memset(this, 0, sizeof *this); }
};

static_assert(sizeof(RECO_TEXTS) == 512, "RECO_TEXTS is 512 bytes");
static_assert(offsetof(RECO_TEXTS, szTitle) == 0, "RECO_TEXTS layout");
static_assert(offsetof(RECO_TEXTS, szArtist) == 128, "RECO_TEXTS layout");
static_assert(offsetof(RECO_TEXTS, szAlbum) == 256, "RECO_TEXTS layout");

static_assert(sizeof(RECO_ITEM) == 2720, "RECO_ITEM is 2720 bytes");
static_assert(std::is_standard_layout<RECO_ITEM>::value, "RECO_ITEM crosses into a file");
static_assert(std::is_trivially_copyable<RECO_ITEM>::value, "RECO_ITEM is copied as bytes");
static_assert(offsetof(RECO_ITEM, lAnswerId) == 0, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, lReserved) == 4, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, answerTexts) == 8, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, tagTexts) == 520, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szAnswerField4) == 1032, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szAnswerField5) == 1064, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szAnswerField6) == 1096, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szAnswerField7) == 1224, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, fingerprint) == 1256, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, dwSig1) == 2280, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, dwSig2) == 2284, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szPath) == 2288, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, nStatus) == 2548, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, nTagValueB) == 2552, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, nTagValueA) == 2556, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szReserved) == 2560, "RECO_ITEM layout");
static_assert(offsetof(RECO_ITEM, szAnswerField9) == 2592, "RECO_ITEM layout");

// Settled records take no further query.
inline bool IsSettled(int32_t status) {
    return status == RECO_STATUS_FOUND || status == RECO_STATUS_NOT_FOUND;
}

// The answer texts' arrays are the field limits the server answers within.
static_assert(sizeof(RECO_TEXTS::szTitle) == lumoreco::common::wire::kTitleBytes + 1, "answer field 1");
static_assert(sizeof(RECO_TEXTS::szArtist) == lumoreco::common::wire::kArtistBytes + 1, "answer field 2");
static_assert(sizeof(RECO_TEXTS::szAlbum) == lumoreco::common::wire::kAlbumBytes + 1, "answer field 3");
static_assert(sizeof(RECO_ITEM::szAnswerField4) == lumoreco::common::wire::kYearBytes + 1, "answer field 4");
static_assert(sizeof(RECO_ITEM::szAnswerField5) == lumoreco::common::wire::kTrackBytes + 1, "answer field 5");
static_assert(sizeof(RECO_ITEM::szAnswerField6) == lumoreco::common::wire::kGenreBytes + 1, "answer field 6");
static_assert(sizeof(RECO_ITEM::szAnswerField7) == lumoreco::common::wire::kMatchedByBytes + 1,
              "answer field 7");
static_assert(sizeof(RECO_ITEM::szAnswerField9) == lumoreco::common::wire::kCommentBytes + 1,
              "answer field 9");

#endif
