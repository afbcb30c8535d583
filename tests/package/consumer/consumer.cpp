// Links against the installed library and makes a call that needs no server.
#include <LumoRecoSong.h>

#include <cstdio>

int main() {
    VQ_CRecoSong::SetInfo("http://127.0.0.1:9/", "a", "b", "c");
    int fpTime = -1;
    bool sent = true;
    VQ_CRecoSong::GetFPTimeAndInfo(&fpTime, nullptr, nullptr, nullptr, &sent);
    std::vector<std::string> paths;
    std::vector<RECO_SONG_INFO> infos;
    const bool ok = VQ_CRecoSong::RecoSongs(paths, infos);
    std::printf("fpTime=%d ok=%d\n", fpTime, ok ? 1 : 0);
    return infos.empty() ? 0 : 1;
}
