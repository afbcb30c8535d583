// LumoRecoSong: identifies the songs behind local audio files.
//
// A player hands the library a list of paths; the library reads each file's tags, computes a
// cheap signature from one block of its bytes and asks the recognition server about the whole
// batch in one query. Files that the server cannot place from the signature are fingerprinted by
// the engine program recoEngine.exe, which lies beside the library, and asked about in a second
// query. Every call runs on the caller's thread and blocks until it is done; calls are not to
// overlap.
#ifndef LUMORECOSONG_H
#define LUMORECOSONG_H

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#if defined(LUMORECOSONG_BUILDING)
#define LUMORECOSONG_API __declspec(dllexport)
#elif defined(LUMORECOSONG_STATIC)
#define LUMORECOSONG_API
#else
#define LUMORECOSONG_API __declspec(dllimport)
#endif
#else
#define LUMORECOSONG_API __attribute__((visibility("default")))
#endif

// The caller's song record for one file.
struct RECO_SONG_INFO {
    std::string strTitle;
    std::string strArtist;
    std::string strAlbum;
    bool bFound = false;  // true when the server recognised the song
};

// The values of RECO_RESULT::nOutcome.
enum : int32_t {
    RECO_OUTCOME_OPEN = 0,            // no query settled the file
    RECO_OUTCOME_ANSWERED = 1,        // recognised by signature, or not recognised after a fingerprint query
    RECO_OUTCOME_BY_FINGERPRINT = 2,  // recognised by the fingerprint query
};

// The caller's result record for one file (RecoSongs2 only).
//
// nOutcome: 0 as first made, and still 0 when the signature query did not recognise the file and
//           no fingerprint query completed after it;
//           1 recognised by the signature query (lAnswerId filled), or not recognised although a
//           fingerprint query completed;
//           2 recognised by the fingerprint query: lAnswerId and fingerprint are filled. This is
//           the fingerprint to keep and hand to RecoSongByFp later.
struct RECO_RESULT {
    int32_t nOutcome = 0;  // RECO_OUTCOME_*
    uint32_t dwSig1 = 0;   // file signature, 0 when none could be computed
    uint32_t dwSig2 = 0;
    uint32_t fingerprint[256] = {};
    int32_t lAnswerId = 0;  // the server's identifier of the song, 0 unless recognised
};

class LUMORECOSONG_API VQ_CRecoSong {
public:
    // Stores the server address and the three texts every query line carries. A null address
    // changes nothing; a null text stands for "". Applies from the next recognition call.
    static void SetInfo(const char* szServerAddress, const char* szPrefixPart1, const char* szPrefixPart2,
                        const char* szPrefixPart3);

    // Reads the statistics; any pointer may be null. pFpTime: milliseconds of the last successful
    // engine run; pStat2, pStat3: always 0; pAnswerLength: bytes of the last encoded answer;
    // pExchangeSent: whether the last request went out.
    static void GetFPTimeAndInfo(int* pFpTime, int* pStat2, int* pStat3, int* pAnswerLength,
                                 bool* pExchangeSent);

    // RecoSongs2 without result records.
    static bool RecoSongs(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos);

    // Recognises a batch: one signature query for every file, then at most one engine run and one
    // fingerprint query for the files left open. infos gets one record per path. When pResults is
    // given, one record per path is appended behind whatever it already holds.
    static bool RecoSongs2(const std::vector<std::string>& paths, std::vector<RECO_SONG_INFO>& infos,
                           std::vector<RECO_RESULT>* pResults);

    // Recognises one file with a single fingerprint query: pFingerprint (256 words, or null for
    // zeros) is sent as it is, or replaced by a fresh engine run when runEngine is true. True once
    // the query was sent; info.bFound tells whether the song was recognised.
    static bool RecoSongByFp(const std::string& path, RECO_SONG_INFO& info, unsigned int* pFingerprint,
                             bool runEngine);

    VQ_CRecoSong& operator=(const VQ_CRecoSong&);
};

#endif  // LUMORECOSONG_H
