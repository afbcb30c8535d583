// Settings and statistics of the exported class.
#include "LumoRecoSong.h"
#include "interface/ModuleState.h"

using lumoreco::Module;

void VQ_CRecoSong::SetInfo(const char* szServerAddress, const char* szPrefixPart1, const char* szPrefixPart2,
                           const char* szPrefixPart3) {
    if (szServerAddress == nullptr) return;
    auto& m = Module();
    m.serverAddress = szServerAddress;
    m.prefixPart1 = szPrefixPart1 != nullptr ? szPrefixPart1 : "";
    m.prefixPart2 = szPrefixPart2 != nullptr ? szPrefixPart2 : "";
    m.prefixPart3 = szPrefixPart3 != nullptr ? szPrefixPart3 : "";
}

void VQ_CRecoSong::GetFPTimeAndInfo(int* pFpTime, int* pStat2, int* pStat3, int* pAnswerLength,
                                    bool* pExchangeSent) {
    const auto& m = Module();
    if (pFpTime != nullptr) *pFpTime = m.statistics.fpTime;
    if (pStat2 != nullptr) *pStat2 = m.stat2;
    if (pStat3 != nullptr) *pStat3 = m.stat3;
    if (pAnswerLength != nullptr) *pAnswerLength = m.statistics.answerLength;
    if (pExchangeSent != nullptr) *pExchangeSent = m.statistics.requestSent;
}

VQ_CRecoSong& VQ_CRecoSong::operator=(const VQ_CRecoSong&) { return *this; }
