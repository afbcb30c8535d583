// What depends on the ANSI code page the player runs with: answer texts from the server (UTF-8)
// reach the records in the code page, path names are split at real separators only, and the
// folders the library finds itself (the temporary folder, its own folder) work whatever
// characters they hold. ctest runs this program under Wine once per code page (cp1252, cp1251,
// cp932, chosen by the locale); each case says what each of them gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ProgramFolder.h"
#include "ScriptedEngine.h"
#include "os/Os.h"
#include "protocol/AnswerParser.h"
#include "testkit/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using lumoreco::testkit::TempFolder;

struct PerCodePage {
    const char* cp1252;
    const char* cp1251;
    const char* cp932;
};

// The expectation for the code page this process runs with; null for any other code page.
const char* ForThisCodePage(const PerCodePage& expected) {
    switch (GetACP()) {
        case 1252:
            return expected.cp1252;
        case 1251:
            return expected.cp1251;
        case 932:
            return expected.cp932;
        default:
            return nullptr;
    }
}

#define SKIP_UNLESS_KNOWN_CODE_PAGE() \
    if (ForThisCodePage({"", "", ""}) == nullptr) GTEST_SKIP() << "code page " << GetACP()

// "Café Déjà Vu", "Утро", "朝の歌" in UTF-8.
const char kLatin[] = "Caf\xc3\xa9 D\xc3\xa9j\xc3\xa0 Vu";
const char kCyrillic[] = "\xd0\xa3\xd1\x82\xd1\x80\xd0\xbe";
const char kJapanese[] = "\xe6\x9c\x9d\xe3\x81\xae\xe6\xad\x8c";

TEST(CodePageWin32, ServerTextsComeInTheCodePageWithQuestionMarksForTheRest) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    struct Case {
        const char* utf8;
        PerCodePage expected;
    } const cases[] = {
        {kLatin, {"Caf\xe9 D\xe9j\xe0 Vu", "Caf? D?j? Vu", "Caf? D?j? Vu"}},
        {kCyrillic, {"????", "\xd3\xf2\xf0\xee", "\x84T\x84\x84\x84\x82\x84\x80"}},
        {kJapanese, {"???", "???", "\x92\xa9\x82\xcc\x89\xcc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        char buf[64];
        EXPECT_STREQ(lumoreco::os::ServerTextToSystem(c.utf8, buf, sizeof buf), ForThisCodePage(c.expected));
    }
    // ASCII, and bytes that are no UTF-8 (a server that already answers in the code page), pass
    // as they are.
    for (const char* same : {"Plain Title", "Caf\xe9", "\xc3"}) {
        char buf[64];
        EXPECT_EQ(lumoreco::os::ServerTextToSystem(same, buf, sizeof buf), same);
    }
}

// The cut counts the player's bytes: 100 "é" are 200 bytes of UTF-8 but fit a title of 127 bytes
// in cp1252. Field 4 goes back to the server and stays as it came.
TEST(CodePageWin32, AnswerFieldsAreConvertedBeforeTheyAreCut) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    std::string title;
    for (int i = 0; i < 100; ++i) title += "\xc3\xa9";
    std::string answer =
        "1\t7\t" + title + "\t" + kCyrillic + "\t" + kJapanese + "\tD\xc3\xa9j\xc3\xa0\t\t" + kLatin + "\n";
    RECO_ITEM item;
    std::memset(static_cast<void*>(&item), 0, sizeof item);
    ASSERT_EQ(lumoreco::ParseAnswer(&answer[0], &item, 1), 1);
    ASSERT_EQ(item.nStatus, RECO_STATUS_FOUND);

    const char replaced = GetACP() == 1252 ? '\xe9' : '?';
    EXPECT_EQ(std::string(item.answerTexts.szTitle), std::string(100, replaced));
    EXPECT_STREQ(item.answerTexts.szArtist,
                 ForThisCodePage({"????", "\xd3\xf2\xf0\xee", "\x84T\x84\x84\x84\x82\x84\x80"}));
    EXPECT_STREQ(item.answerTexts.szAlbum, ForThisCodePage({"???", "???", "\x92\xa9\x82\xcc\x89\xcc"}));
    EXPECT_STREQ(item.szAnswerField4, "D\xc3\xa9j\xc3\xa0");
    EXPECT_STREQ(item.szAnswerField6,
                 ForThisCodePage({"Caf\xe9 D\xe9j\xe0 Vu", "Caf? D?j? Vu", "Caf? D?j? Vu"}));
}

// "ソ表.mp3" in cp932 is 83 5C 95 5C .mp3: both trail bytes have the backslash's value. Other code
// pages have no double-byte characters, and those bytes are a separator there.
TEST(CodePageWin32, TrailBytesAreNoSeparators) {
    SKIP_UNLESS_KNOWN_CODE_PAGE();
    const char path[] = "C:\\music\\\x83\x5c\x95\x5c.mp3";
    const char* separator = lumoreco::os::FindLastPathSeparator(path);
    ASSERT_NE(separator, nullptr);
    EXPECT_STREQ(separator + 1, ForThisCodePage({".mp3", ".mp3", "\x83\x5c\x95\x5c.mp3"}));
    // A lead byte at the very end has no trail byte to take.
    EXPECT_STREQ(lumoreco::os::FindLastPathSeparator("C:\\a\\b\x83") + 1, "b\x83");
    EXPECT_EQ(lumoreco::os::FindLastPathSeparator("name.mp3"), nullptr);
}

// A folder that holds Cyrillic and Japanese, made with the wide calls.
fs::path MakeForeignFolder(const TempFolder& base, const wchar_t* name) {
    const fs::path folder = fs::path(base.Path()) / name;
    fs::create_directories(folder);
    return folder;
}

const wchar_t kForeignName[] = L"\u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435 \u4e00\u6642";

// Sets TMP in the wide environment (which GetTempPathW reads) for the life of the object.
class ScopedWideTmp {
public:
    explicit ScopedWideTmp(const std::wstring& value) {
        wchar_t old[32768];
        const DWORD n = GetEnvironmentVariableW(L"TMP", old, 32768);
        had_ = n > 0 && n < 32768;
        if (had_) old_ = old;
        SetEnvironmentVariableW(L"TMP", value.c_str());
    }
    ~ScopedWideTmp() { SetEnvironmentVariableW(L"TMP", had_ ? old_.c_str() : nullptr); }
    ScopedWideTmp(const ScopedWideTmp&) = delete;
    ScopedWideTmp& operator=(const ScopedWideTmp&) = delete;

private:
    bool had_ = false;
    std::wstring old_;
};

bool IsFolder(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(CodePageWin32, TemporaryFolderOfAnyNameIsOneTheAnsiCallsFind) {
    TempFolder base;
    const fs::path foreign = MakeForeignFolder(base, kForeignName);
    const ScopedWideTmp tmp(foreign.wstring());
    char folder[512];
    ASSERT_TRUE(lumoreco::os::GetTempFolder(folder, sizeof folder));
    EXPECT_TRUE(IsFolder(folder)) << folder;
    // An exchange file made through the ANSI path lands in the wide folder.
    std::FILE* f = lumoreco::os::CreateExchangeFile((std::string(folder) + "fp0").c_str());
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(fs::exists(foreign / L"fp0"));
    // cp932 spells both scripts and keeps the long form; the others take the short one, which is
    // ASCII.
    const std::string found(folder);
    if (GetACP() == 932) {
        EXPECT_EQ(found, base.Path() +
                             "\\\x84"
                             "B\x84\x82\x84u\x84}\x84u\x84~\x84~\x84\x8d\x84u \x88\xea\x8e\x9e\\");
    } else {
        for (const char c : found) EXPECT_GE(c, 0) << found;
    }
}

// A folder whose long form leaves no room for our names under MAX_PATH is handed out short; one
// whose name the system cannot even report within MAX_PATH is no folder at all, so a batch that
// needs the engine fails rather than running it on a file it cannot write.
TEST(CodePageWin32, OverlongTemporaryFoldersAreShortenedOrRefused) {
    TempFolder base;
    const size_t baseLength = base.Path().size() + 1;
    ASSERT_LT(baseLength, 200u);
    const fs::path nearLimit = fs::path(base.Path()) / std::string(245 - baseLength, 't');
    fs::create_directories(nearLimit);
    {
        const ScopedWideTmp tmp(nearLimit.wstring());
        char folder[512];
        ASSERT_TRUE(lumoreco::os::GetTempFolder(folder, sizeof folder));
        EXPECT_TRUE(IsFolder(folder)) << folder;
        EXPECT_LE(std::strlen(folder) + lumoreco::os::kFolderNameRoom, size_t{MAX_PATH - 1}) << folder;
    }
    {
        const ScopedWideTmp tmp(std::wstring(L"C:\\") + std::wstring(300, L'x'));
        char folder[512] = "unchanged";
        EXPECT_FALSE(lumoreco::os::GetTempFolder(folder, sizeof folder));
        EXPECT_STREQ(folder, "");
    }
}

// The library in a folder of any name finds its own path and runs the engine beside it, over an
// exchange file in a temporary folder of any name.
TEST(CodePageWin32, LibraryInAForeignFolderRunsItsEngine) {
    TempFolder base;
    const fs::path libraryFolder =
        MakeForeignFolder(base, L"\u041f\u043b\u0435\u0435\u0440 \u30d7\u30ec\u30fc\u30e4");
    const fs::path tmpFolder = MakeForeignFolder(base, kForeignName);
    fs::copy_file(ProgramFolder() + "\\probe\\probe.dll", libraryFolder / L"probe.dll");
    fs::copy_file(ProgramFolder() + "\\recoEngine.exe", libraryFolder / L"recoEngine.exe");
    lumoreco::testkit::ScopedScript script("fill", base.File("runs.log"));

    const HMODULE probe = LoadLibraryW((libraryFolder / L"probe.dll").wstring().c_str());
    ASSERT_NE(probe, nullptr) << GetLastError();
    const auto ownModulePath = reinterpret_cast<bool (*)(char*, size_t)>(
        reinterpret_cast<void*>(GetProcAddress(probe, "ProbeOwnModulePath")));
    const auto runEngine = reinterpret_cast<bool (*)(const char*, RECO_ITEM*, uint32_t)>(
        reinterpret_cast<void*>(GetProcAddress(probe, "ProbeRunFingerprintEngine")));
    ASSERT_NE(ownModulePath, nullptr);
    ASSERT_NE(runEngine, nullptr);

    char modulePath[512];
    ASSERT_TRUE(ownModulePath(modulePath, sizeof modulePath));
    EXPECT_NE(GetFileAttributesA(modulePath), INVALID_FILE_ATTRIBUTES) << modulePath;

    const ScopedWideTmp tmp(tmpFolder.wstring());
    char folder[512];
    ASSERT_TRUE(lumoreco::os::GetTempFolder(folder, sizeof folder));
    RECO_ITEM item;
    std::memset(static_cast<void*>(&item), 0, sizeof item);
    std::snprintf(item.szPath, sizeof item.szPath, "C:\\music\\a.mp3");
    EXPECT_TRUE(runEngine((std::string(folder) + "fp0").c_str(), &item, 1));
    EXPECT_EQ(std::vector<uint32_t>(item.fingerprint, item.fingerprint + 256),
              lumoreco::testkit::ScriptedFingerprint("C:\\music\\a.mp3"));
    FreeLibrary(probe);
}

}  // namespace
