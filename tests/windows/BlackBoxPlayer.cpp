// A player as small as can be: it links LumoRecoSong.dll through its import library and nothing
// else of ours, and asks about the files on its command line.
//
//   blackbox_player.exe SERVER_URL FILE...
//
// One line per file on stdout, fields separated by tabs:
//   found (0/1), outcome, answer id, non-zero fingerprint words, title, artist, album
// then "fp" and the first fingerprint word of each file in hexadecimal, for a test to compare
// with an engine run. Exit code 0 when RecoSongs2 returned true, 1 when it returned false, 2 for
// a wrong command line.
//
// BLACKBOX_TMP, when set, becomes the player's TMP and TEMP before the call: Wine replaces the TMP
// a test sets on the Linux side, and this way the folder may have any name (it is read wide).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "LumoRecoSong.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SERVER_URL FILE...\n", argv[0]);
        return 2;
    }
    if (const wchar_t* tmp = _wgetenv(L"BLACKBOX_TMP")) {
        SetEnvironmentVariableW(L"TMP", tmp);
        SetEnvironmentVariableW(L"TEMP", tmp);
    }
    VQ_CRecoSong::SetInfo(argv[1], "blackbox", "1", "win");
    const std::vector<std::string> paths(argv + 2, argv + argc);
    std::vector<RECO_SONG_INFO> infos;
    std::vector<RECO_RESULT> results;
    const bool done = VQ_CRecoSong::RecoSongs2(paths, infos, &results);
    for (size_t i = 0; i < paths.size() && i < infos.size() && i < results.size(); ++i) {
        int nonZero = 0;
        for (uint32_t word : results[i].fingerprint) nonZero += word != 0 ? 1 : 0;
        std::printf("%d\t%d\t%d\t%d\t%s\t%s\t%s\n", infos[i].bFound ? 1 : 0, results[i].nOutcome,
                    results[i].lAnswerId, nonZero, infos[i].strTitle.c_str(), infos[i].strArtist.c_str(),
                    infos[i].strAlbum.c_str());
    }
    int fpTime = 0, stat2 = 0, stat3 = 0, answerLength = 0;
    bool sent = false;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, &stat2, &stat3, &answerLength, &sent);
    std::printf("stats\t%d\t%d\t%d\n", fpTime, answerLength, sent ? 1 : 0);
    return done ? 0 : 1;
}
