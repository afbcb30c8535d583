// Windows has no signals: Ctrl+C, Ctrl+Break, a closed console window, log-off and shut-down
// reach a console program as control events, on a thread of their own. The handler removes the
// replacement file and hands the event on, so the default handler ends the process as it would
// have. An event that comes before the file's name is known waits for it: nothing falls between
// creating the file and arming its removal.
#include <windows.h>

#include <cstring>

#include "InterruptCleanup.h"

namespace lumoreco::engine {

namespace {

// Written before gReady is set and only read after it.
char gPath[MAX_PATH * 4];
volatile LONG gArmed = 0;
HANDLE gReady = nullptr;

BOOL WINAPI OnControlEvent(DWORD /*event*/) {
    if (gReady != nullptr) WaitForSingleObject(gReady, INFINITE);
    if (InterlockedCompareExchange(&gArmed, 0, 0) != 0) DeleteFileA(gPath);
    return FALSE;
}

}  // namespace

void HoldStopSignals() {
    if (gReady == nullptr) gReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnControlEvent, TRUE);
}

void RemoveOnInterrupt(const std::string& path) {
    if (path.size() < sizeof gPath) {
        std::memcpy(gPath, path.c_str(), path.size() + 1);
        InterlockedExchange(&gArmed, 1);
    }
    if (gReady != nullptr) SetEvent(gReady);
}

void ForgetInterruptCleanup() { InterlockedExchange(&gArmed, 0); }

}  // namespace lumoreco::engine
