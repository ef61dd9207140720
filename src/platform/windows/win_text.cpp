/*
 * Converts text between UTF-8 and UTF-16, turns Win32 error codes into messages and Status values,
 * and adds or removes the `\\?\` prefix on paths. Messages and paths pass through the two
 * conversions on their way from or to the system. The conversions and the full-path lookup ask for
 * the size first, then call again with a buffer of that size.
 */
#include "platform/windows/win_text.h"

#include <vector>

namespace tmbr::win {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The length is passed explicitly, so no terminating null is counted and nulls inside the text
  // are kept.
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string errorText(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer in `buffer`, hence the cast, and LocalFree
  // must release it. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are passed.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (n == 0 || buffer == nullptr) {
    // No English text installed: the neutral language, else the number.
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr) == 0) {
      return "winapi error #" + std::to_string(code);
    }
  }
  std::wstring text(buffer);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

bool isNotFoundError(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

Status errorStatus(const std::string& op, const std::string& path, DWORD code) {
  std::string text = op + " " + path + ": " + errorText(code);
  if (isNotFoundError(code)) return Status::NotFound(text);
  return Status::Failure(text);
}

std::wstring apiPath(const std::string& path) {
  std::wstring w = widen(path);
  // Below the classic limit every API takes the path as it is (relative
  // forms such as "E:x" included).
  constexpr size_t kShortEnough = 240;
  if (w.size() < kShortEnough || w.rfind(L"\\\\?\\", 0) == 0) return w;
  // The prefix turns off the system's own path clean-up, so the path must be made absolute first,
  // with `.`, `..` and `/` resolved.
  const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (m == 0 || m >= n) return w;
  full.resize(m);
  // `\\srv\share\f` becomes `\\?\UNC\srv\share\f`, and `C:\f` becomes `\\?\C:\f`.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring stripVerbatimPrefix(std::wstring path) {
  // The longer prefix is tested first because the shorter one matches it too: `\\?\UNC\srv\share`
  // must give `\\srv\share`, not `UNC\srv\share`.
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

}  // namespace tmbr::win
