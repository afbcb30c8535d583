// One request over WinHTTP, synchronous, on a worker thread that the caller waits for.
//
// WinHTTP's synchronous calls are bounded only step by step (resolve, connect, send, receive),
// so a server that answers a byte at a time could hold a caller far past any total bound. The
// caller therefore waits for the worker until the total deadline and then reports a time-out;
// the worker owns everything it uses, sets each step's time-out to what is left of the deadline
// and so ends by itself soon after. Until it has ended it keeps this module loaded (see
// RunWorker), so a player may unload the library right after a timed-out call.
//
// Redirects are followed here rather than by WinHTTP, whose own following turns a POST into a
// GET: a 301, 302, 307 or 308 repeats the request with its body, a 303 fetches the new place with
// a GET, as the libcurl request manager does. Every hop must be http or https.
#include <windows.h>
#include <winhttp.h>

#include <cctype>
#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "HttpRequestMgr.h"
#include "HttpTransport.h"
#include "RequestSettings.h"
#include "UrlCheck.h"

namespace lumohttp {

namespace {

class Handle {
public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_ != nullptr) WinHttpCloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HINTERNET h_;
};

std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0) return std::string();
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length, nullptr,
                        nullptr);
    return text;
}

// Where one request goes.
struct Target {
    std::string url;
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // path and query, "/" at least
};

int ParseTarget(const std::string& url, Target* target) {
    const int verdict = CheckUrl(url);
    if (verdict != HTTP_ERROR_NONE) return verdict;
    const std::wstring wide = Widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
        parts.dwHostNameLength == 0) {
        return HTTP_ERROR_BAD_URL;
    }
    target->url = url;
    target->secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    target->host.assign(parts.lpszHostName, parts.dwHostNameLength);
    target->port = parts.nPort;
    target->path.assign(parts.lpszUrlPath != nullptr ? parts.lpszUrlPath : L"", parts.dwUrlPathLength);
    if (parts.lpszExtraInfo != nullptr) target->path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (target->path.empty() || target->path[0] != L'/') target->path.insert(0, 1, L'/');
    return HTTP_ERROR_NONE;
}

// The path with its "." and ".." segments taken out (RFC 3986, 5.2.4).
std::string RemoveDotSegments(const std::string& path) {
    std::vector<std::string> kept;
    size_t start = 1;
    bool folder = false;  // the path ends with a separator
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        folder = end < path.size() || segment == "." || segment == "..";
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
            folder = end < path.size() && end + 1 == path.size();
        }
        start = end + 1;
    }
    std::string clean;
    for (const std::string& segment : kept) clean += "/" + segment;
    if (clean.empty() || folder) clean += "/";
    return clean;
}

// A redirect's Location against the address that gave it.
std::string ResolveLocation(const std::string& base, const std::string& location) {
    // An absolute address names its scheme: letters first, then letters, digits, + - . and ':'.
    size_t i = 0;
    if (!location.empty() && std::isalpha(static_cast<unsigned char>(location[0])) != 0) {
        while (i < location.size() && (std::isalnum(static_cast<unsigned char>(location[i])) != 0 ||
                                       location[i] == '+' || location[i] == '-' || location[i] == '.')) {
            ++i;
        }
        if (i < location.size() && location[i] == ':') return location;
    }
    const size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) return location;
    if (location.compare(0, 2, "//") == 0) return base.substr(0, schemeEnd + 1) + location;
    const size_t pathStart = base.find_first_of("/?#", schemeEnd + 3);
    const std::string origin = base.substr(0, pathStart);
    std::string target;
    if (!location.empty() && location[0] == '/') {
        target = location;
    } else {
        std::string folder = pathStart == std::string::npos ? "/" : base.substr(pathStart);
        folder = folder.substr(0, folder.find_first_of("?#"));
        if (folder.empty() || folder[0] != '/') folder = "/";
        target = folder.substr(0, folder.find_last_of('/') + 1) + location;
    }
    const size_t query = target.find_first_of("?#");
    return origin + RemoveDotSegments(target.substr(0, query)) +
           (query == std::string::npos ? std::string() : target.substr(query));
}

int MapError(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return HTTP_ERROR_RESOLVE;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return HTTP_ERROR_CONNECT;
        case ERROR_WINHTTP_TIMEOUT:
            return HTTP_ERROR_TIMEOUT;
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return HTTP_ERROR_TLS;
        case ERROR_WINHTTP_INVALID_URL:
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return HTTP_ERROR_BAD_URL;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return HTTP_ERROR_NO_MEMORY;
        default:
            return HTTP_ERROR_TRANSFER;
    }
}

using Clock = std::chrono::steady_clock;

// What is left of the deadline, for one step; 0 once it has passed.
int RemainingMs(Clock::time_point deadline, long cap) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(left < cap ? left : cap);
}

bool SetStepTimeouts(HINTERNET request, Clock::time_point deadline) {
    const int connect = RemainingMs(deadline, kConnectTimeoutMs);
    const int total = RemainingMs(deadline, kTotalTimeoutMs);
    return connect > 0 && WinHttpSetTimeouts(request, connect, connect, total, total) != 0;
}

// Frees what WinHttpGetIEProxyConfigForCurrentUser hands out.
struct UserProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    bool read = false;
    UserProxyConfig() { read = WinHttpGetIEProxyConfigForCurrentUser(&config) != 0; }
    ~UserProxyConfig() {
        for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
            if (text != nullptr) GlobalFree(text);
        }
    }
    UserProxyConfig(const UserProxyConfig&) = delete;
    UserProxyConfig& operator=(const UserProxyConfig&) = delete;
};

// How a request's session reaches the network.
struct ProxyChoice {
    DWORD access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::wstring proxy;   // for WINHTTP_ACCESS_TYPE_NAMED_PROXY
    std::wstring bypass;  // likewise; may be empty
};

std::wstring TextOrEmpty(const wchar_t* text) {
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// The user's proxy settings (the system's Internet Options), as browsers follow them: a
// configuration script or automatic detection asked for this address first, else the named proxy
// with its bypass list. Without any of them, or when the script gives nothing, WinHTTP's own
// machine-wide setting applies (usually a direct connection). The choice is made for the
// session, which then serves the request and its redirects: WinHTTP takes a proxy for a session
// everywhere, for a single request not everywhere (Wine ignores it).
ProxyChoice ChooseProxy(const std::wstring& url) {
    ProxyChoice choice;
    const UserProxyConfig user;
    if (!user.read) return choice;
    const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config = user.config;
    if (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr) {
        WINHTTP_AUTOPROXY_OPTIONS options{};
        if (config.lpszAutoConfigUrl != nullptr) {
            options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
            options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
        }
        if (config.fAutoDetect) {
            options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
            options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        }
        options.fAutoLogonIfChallenged = TRUE;
        const Handle finder(WinHttpOpen(L"LumoHttpRequestMgr/1", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        WINHTTP_PROXY_INFO found{};
        if (finder && WinHttpGetProxyForUrl(finder.get(), url.c_str(), &options, &found)) {
            choice.access = found.dwAccessType;
            choice.proxy = TextOrEmpty(found.lpszProxy);
            choice.bypass = TextOrEmpty(found.lpszProxyBypass);
            if (found.lpszProxy != nullptr) GlobalFree(found.lpszProxy);
            if (found.lpszProxyBypass != nullptr) GlobalFree(found.lpszProxyBypass);
            if (choice.access != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !choice.proxy.empty()) return choice;
            choice = ProxyChoice();
        }
    }
    if (config.lpszProxy != nullptr && config.lpszProxy[0] != L'\0') {
        choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        choice.proxy = config.lpszProxy;
        choice.bypass = TextOrEmpty(config.lpszProxyBypass);
    }
    return choice;
}

// One request and its answer, redirects not followed.
struct Round {
    int error = HTTP_ERROR_NONE;
    DWORD status = 0;
    std::string location;
    std::string body;
};

bool IsSuccessStatus(DWORD status) { return status >= 200 && status <= 299; }
bool IsRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The answer body of a 2xx answer, at most HTTP_MAX_ANSWER_BYTES.
int ReadBody(HINTERNET request, Clock::time_point deadline, std::string* body) {
    wchar_t declared[32];
    DWORD size = sizeof declared;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, declared,
                            &size, WINHTTP_NO_HEADER_INDEX)) {
        // Checked before any byte arrives, like curl's maximum file size.
        if (std::wcstoull(declared, nullptr, 10) > static_cast<unsigned long long>(HTTP_MAX_ANSWER_BYTES)) {
            return HTTP_ERROR_TOO_LARGE;
        }
    }
    char piece[64 * 1024];
    for (;;) {
        DWORD left = static_cast<DWORD>(RemainingMs(deadline, kTotalTimeoutMs));
        if (left == 0) return HTTP_ERROR_TIMEOUT;
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &left, sizeof left);
        DWORD got = 0;
        if (!WinHttpReadData(request, piece, sizeof piece, &got)) return MapError(GetLastError());
        if (got == 0) return HTTP_ERROR_NONE;
        if (got > static_cast<size_t>(HTTP_MAX_ANSWER_BYTES) - body->size()) return HTTP_ERROR_TOO_LARGE;
        body->append(piece, got);
    }
}

Round MakeRound(HINTERNET session, const Target& target, bool post, const std::string& body,
                Clock::time_point deadline) {
    Round round;
    const Handle connection(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!connection) {
        round.error = MapError(GetLastError());
        return round;
    }
    const Handle request(WinHttpOpenRequest(connection.get(), post ? L"POST" : L"GET", target.path.c_str(),
                                            nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        round.error = MapError(GetLastError());
        return round;
    }
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    const bool own =
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) != 0;
    const bool disabled = WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                                           sizeof noRedirects) != 0;
    if ((!own && !disabled) || !SetStepTimeouts(request.get(), deadline)) {
        round.error = RemainingMs(deadline, kTotalTimeoutMs) == 0 ? HTTP_ERROR_TIMEOUT : HTTP_ERROR_TRANSFER;
        return round;
    }
    // text/plain keeps "+" in the base64 body; form encoding would read it as a blank.
    const wchar_t* headers = post ? L"Content-Type: text/plain\r\n" : WINHTTP_NO_ADDITIONAL_HEADERS;
    const DWORD length = post ? static_cast<DWORD>(body.size()) : 0;
    if (!WinHttpSendRequest(request.get(), headers, post ? static_cast<DWORD>(-1L) : 0,
                            post ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA, length, length,
                            0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        round.error = MapError(GetLastError());
        return round;
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        round.error = HTTP_ERROR_TRANSFER;
        return round;
    }
    round.status = status;
    if (IsRedirect(status)) {
        DWORD bytes = 0;
        WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && bytes > 0 && bytes < 64 * 1024) {
            std::wstring location(bytes / sizeof(wchar_t) + 1, L'\0');
            if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                    &location[0], &bytes, WINHTTP_NO_HEADER_INDEX)) {
                location.resize(bytes / sizeof(wchar_t));
                round.location = Narrow(location);
            }
        }
        return round;
    }
    if (IsSuccessStatus(status)) round.error = ReadBody(request.get(), deadline, &round.body);
    return round;
}

RequestOutcome Perform(const std::string& url, int method, const std::string& body,
                       Clock::time_point deadline) {
    RequestOutcome outcome;
    Target target;
    outcome.error = ParseTarget(url, &target);
    if (outcome.error != HTTP_ERROR_NONE) return outcome;
    const ProxyChoice proxy = ChooseProxy(Widen(url));
    const bool named = proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    const Handle session(WinHttpOpen(
        L"LumoHttpRequestMgr/1", proxy.access, named ? proxy.proxy.c_str() : WINHTTP_NO_PROXY_NAME,
        named && !proxy.bypass.empty() ? proxy.bypass.c_str() : WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        outcome.error = MapError(GetLastError());
        return outcome;
    }
    bool post = method == HTTP_METHOD_POST;
    for (long hop = 0;; ++hop) {
        Round round = MakeRound(session.get(), target, post, body, deadline);
        if (round.error != HTTP_ERROR_NONE) {
            outcome.error = round.error;
            return outcome;
        }
        if (IsRedirect(round.status) && !round.location.empty()) {
            if (hop == kMaxRedirects) {
                outcome.error = HTTP_ERROR_TRANSFER;
                return outcome;
            }
            Target next;
            outcome.error = ParseTarget(ResolveLocation(target.url, round.location), &next);
            if (outcome.error != HTTP_ERROR_NONE) return outcome;
            target = std::move(next);
            if (round.status == 303) post = false;
            continue;
        }
        if (!IsSuccessStatus(round.status)) {
            outcome.error = HTTP_ERROR_STATUS_BASE + static_cast<int>(round.status);
            return outcome;
        }
        outcome.answer = std::move(round.body);
        outcome.error = HTTP_ERROR_NONE;
        return outcome;
    }
}

// What the caller and the worker share; whoever leaves last frees it. The worker writes the
// outcome and then sets done; the caller reads the outcome only after seeing done.
struct Shared {
    Shared(std::string u, int m, std::string b, Clock::time_point d)
        : url(std::move(u)), method(m), body(std::move(b)), deadline(d) {}
    ~Shared() {
        if (done != nullptr) CloseHandle(done);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    const std::string url;
    const int method;
    const std::string body;
    const Clock::time_point deadline;
    HANDLE done = nullptr;  // manual-reset event
    RequestOutcome outcome;
};

RequestOutcome PerformGuarded(const std::string& url, int method, const std::string& body,
                              Clock::time_point deadline) {
    RequestOutcome outcome;
    try {
        outcome = Perform(url, method, body, deadline);
    } catch (...) {
        outcome.answer.clear();
        outcome.error = HTTP_ERROR_NO_MEMORY;
    }
    return outcome;
}

// The worker holds a reference on this module, taken for it before it starts: a caller that
// timed out may unload the module (and the player the DLLs that use it) while the worker still
// waits in WinHTTP. The worker's last act gives the reference back and ends the thread in one
// call, so no code of the module runs after the module may have gone.
DWORD WINAPI RunWorker(void* parameter) {
    auto* ticket = static_cast<std::shared_ptr<Shared>*>(parameter);
    {
        Shared& shared = **ticket;
        shared.outcome = PerformGuarded(shared.url, shared.method, shared.body, shared.deadline);
        SetEvent(shared.done);
    }
    delete ticket;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&RunWorker), &self);
    FreeLibraryAndExitThread(self, 0);
}

// Starts the worker for shared, with its own reference on shared and on this module. false when
// no thread could be had; nothing is then left behind.
bool StartWorker(const std::shared_ptr<Shared>& shared) {
    HMODULE pinned = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&RunWorker),
                            &pinned)) {
        return false;
    }
    auto* ticket = new std::shared_ptr<Shared>(shared);
    const HANDLE thread = CreateThread(nullptr, 0, RunWorker, ticket, 0, nullptr);
    if (thread == nullptr) {
        delete ticket;
        FreeLibrary(pinned);
        return false;
    }
    CloseHandle(thread);
    return true;
}

}  // namespace

RequestOutcome PerformRequest(const std::string& url, int method, const std::string& body) {
    RequestOutcome outcome;
    try {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(TotalTimeoutMs());
        auto shared = std::make_shared<Shared>(url, method, body, deadline);
        shared->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (shared->done == nullptr || !StartWorker(shared)) {
            // No thread to be had: the request runs here, bounded step by step only.
            return PerformGuarded(url, method, body, deadline);
        }
        const DWORD waited =
            WaitForSingleObject(shared->done, static_cast<DWORD>(RemainingMs(deadline, kTotalTimeoutMs)));
        if (waited != WAIT_OBJECT_0) {
            outcome.error = HTTP_ERROR_TIMEOUT;
            return outcome;
        }
        outcome = std::move(shared->outcome);
    } catch (...) {
        outcome.answer.clear();
        outcome.error = HTTP_ERROR_NO_MEMORY;
    }
    return outcome;
}

}  // namespace lumohttp
