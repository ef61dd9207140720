#include "platform/windows/win_http.h"

#include <windows.h>
#include <winhttp.h>

#include <cwchar>
#include <optional>

#include "platform/windows/win_handle.h"
#include "platform/windows/win_text.h"

namespace tmbr::win {

namespace {

// As the POSIX client: about 10 seconds to connect, and a server that stays
// silent for 30 seconds is given up, whether its answer has not begun (a
// server that accepts and never answers) or stops in the middle.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kStallTimeoutMs = 30000;

// winhttp.dll is loaded when a request is first made, not at every start:
// most starts make none (the update cache is fresh), and a start that loads
// it pays for it and the libraries it pulls in (under Wine about 0.05 s, a
// third of a short command's start). Only from the system folder, never
// from the working folder or PATH.
struct WinHttpApi {
  decltype(&WinHttpCloseHandle) closeHandle;
  decltype(&WinHttpConnect) connect;
  decltype(&WinHttpCrackUrl) crackUrl;
  decltype(&WinHttpOpen) open;
  decltype(&WinHttpOpenRequest) openRequest;
  decltype(&WinHttpQueryDataAvailable) queryDataAvailable;
  decltype(&WinHttpQueryHeaders) queryHeaders;
  decltype(&WinHttpReadData) readData;
  decltype(&WinHttpReceiveResponse) receiveResponse;
  decltype(&WinHttpSendRequest) sendRequest;
  decltype(&WinHttpSetOption) setOption;
  decltype(&WinHttpSetTimeouts) setTimeouts;
};

template <typename F>
bool bind(HMODULE module, const char* name, F& out) {
  FARPROC f = GetProcAddress(module, name);
  // The usual cast of a looked-up symbol to its own function type.
  out = reinterpret_cast<F>(reinterpret_cast<void*>(f));
  return f != nullptr;
}

// The functions, or the error of loading them. Loaded once per process; the
// library stays loaded.
Result<const WinHttpApi*> winHttp() {
  static const Result<const WinHttpApi*> loaded = []() -> Result<const WinHttpApi*> {
    // By its full path in the system folder (the search flags for that are
    // missing from an unpatched Windows 7).
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      return Status::Failure("cannot find the system folder: " + errorText(GetLastError()));
    }
    const std::wstring path = std::wstring(folder, length) + L"\\winhttp.dll";
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
      return Status::Failure("cannot load winhttp.dll: " + errorText(GetLastError()));
    }
    static WinHttpApi api{};
    const bool all = bind(module, "WinHttpCloseHandle", api.closeHandle) &&
                     bind(module, "WinHttpConnect", api.connect) &&
                     bind(module, "WinHttpCrackUrl", api.crackUrl) &&
                     bind(module, "WinHttpOpen", api.open) &&
                     bind(module, "WinHttpOpenRequest", api.openRequest) &&
                     bind(module, "WinHttpQueryDataAvailable", api.queryDataAvailable) &&
                     bind(module, "WinHttpQueryHeaders", api.queryHeaders) &&
                     bind(module, "WinHttpReadData", api.readData) &&
                     bind(module, "WinHttpReceiveResponse", api.receiveResponse) &&
                     bind(module, "WinHttpSendRequest", api.sendRequest) &&
                     bind(module, "WinHttpSetOption", api.setOption) &&
                     bind(module, "WinHttpSetTimeouts", api.setTimeouts);
    if (!all) return Status::Failure("winhttp.dll lacks a function: " + errorText(GetLastError()));
    return static_cast<const WinHttpApi*>(&api);
  }();
  return loaded;
}

// Sessions, connections and requests: WinHttpCloseHandle. A handle exists
// only once the library is loaded.
struct InternetHandleKind {
  using Type = HINTERNET;
  static Type none() { return nullptr; }
  static bool valid(Type h) { return h != nullptr; }
  static bool close(Type h) { return (*winHttp())->closeHandle(h) != 0; }
};
using InternetHandle = ScopedHandle<InternetHandleKind>;

// The texts of the WinHTTP errors a GET meets most, for a system whose
// winhttp.dll carries none. Wine's WinHTTP reports a silent server with the
// socket's own error, which its system has no text for either.
const char* knownWinHttpText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_INVALID_URL:
      return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirection failed";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred in the server's certificate";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The server's certificate was issued by an authority that is not trusted";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The server's certificate names another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The server's certificate has expired or is not yet valid";
    default:
      return nullptr;
  }
}

// WinHTTP's own error texts live in winhttp.dll.
std::string winHttpErrorText(DWORD code) {
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  if (module != nullptr && code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST &&
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr) != 0 &&
      buffer != nullptr) {
    std::wstring text(buffer);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
      text.pop_back();
    }
    if (!text.empty()) return narrow(text);
  }
  if (const char* known = knownWinHttpText(code)) return known;
  return errorText(code);
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, size_t maxBody) {
  const std::string context = "GET " + url + ": ";
  auto fail = [&context](DWORD code) { return Status::Failure(context + winHttpErrorText(code)); };
  Result<const WinHttpApi*> loaded = winHttp();
  if (!loaded.ok()) return Status::Failure(context + loaded.status().message());
  const WinHttpApi& http = **loaded;

  std::wstring wurl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!http.crackUrl(wurl.c_str(), 0, 0, &parts)) return fail(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Status::Failure(context + "unsupported protocol scheme");
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  InternetHandle session(http.open(L"tamberlock", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail(GetLastError());
  http.setTimeouts(session.get(), 0, kConnectTimeoutMs, kStallTimeoutMs, kStallTimeoutMs);
  InternetHandle connection(http.connect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return fail(GetLastError());
  // Redirects are followed by WinHTTP itself; certificates are checked as the
  // system does by default.
  InternetHandle request(
      http.openRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                       WINHTTP_DEFAULT_ACCEPT_TYPES,
                       parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(GetLastError());
  // The receive limit above covers each read; the wait for the whole header
  // block has a limit of its own, which some WinHTTP versions leave unbounded.
  DWORD answerTimeoutMs = kStallTimeoutMs;
  http.setOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerTimeoutMs,
                 sizeof answerTimeoutMs);
  if (!http.sendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                        0, 0) ||
      !http.receiveResponse(request.get(), nullptr)) {
    return fail(GetLastError());
  }
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!http.queryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(GetLastError());
  }

  // The announced length, to tell a body cut short (some WinHTTP versions
  // end such a body quietly).
  std::optional<uint64_t> announced;
  wchar_t lengthText[32];
  DWORD lengthSize = sizeof lengthText;
  if (http.queryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                        lengthText, &lengthSize, WINHTTP_NO_HEADER_INDEX)) {
    wchar_t* end = nullptr;
    const unsigned long long n = wcstoull(lengthText, &end, 10);
    if (end != lengthText && *end == L'\0') announced = n;
  }

  HttpResponse r;
  r.status = static_cast<int>(status);
  for (;;) {
    DWORD available = 0;
    if (!http.queryDataAvailable(request.get(), &available)) {
      r.bodyError = context + winHttpErrorText(GetLastError());
      break;
    }
    if (available == 0) break;
    if (r.body.size() + available > maxBody) {
      r.bodyError = context + "the body is longer than " + std::to_string(maxBody) + " bytes";
      break;
    }
    const size_t old = r.body.size();
    r.body.resize(old + available);
    DWORD got = 0;
    if (!http.readData(request.get(), r.body.data() + old, available, &got)) {
      r.body.resize(old);
      r.bodyError = context + winHttpErrorText(GetLastError());
      break;
    }
    r.body.resize(old + got);
    if (got == 0) break;
  }
  if (!r.bodyError && announced && r.body.size() < *announced) {
    r.bodyError = context + "the connection ended after " + std::to_string(r.body.size()) + " of " +
                  std::to_string(*announced) + " bytes";
  }
  return r;
}

}  // namespace tmbr::win
