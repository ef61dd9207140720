// The black-box tests' editor for Windows. Appends the file path it is given
// to $FAKE_EDITOR_LOG when set; stays open $FAKE_EDITOR_SLEEP seconds when
// set; ends with $FAKE_EDITOR_STATUS when set;
// otherwise copies the file named by $FAKE_EDITOR_MESSAGE to the path, or,
// when that is unset, leaves it alone (the user closed without saving).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

bool append(const std::wstring& path, const std::string& bytes, bool truncate) {
  HANDLE h =
      CreateFileW(path.c_str(), truncate ? GENERIC_WRITE : FILE_APPEND_DATA, FILE_SHARE_READ,
                  nullptr, truncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD w = 0;
  const BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
  CloseHandle(h);
  return ok != 0;
}

std::string readAll(const std::wstring& path, bool* ok) {
  std::string data;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  *ok = h != INVALID_HANDLE_VALUE;
  if (!*ok) return data;
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) data.append(buf, got);
  CloseHandle(h);
  return data;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

}  // namespace

// wmain (built with -municode): the C runtime splits the command line, and
// the shell's library is not loaded at every start.
int wmain(int argc, wchar_t** argv) {
  const std::wstring target = argc > 1 ? argv[1] : L"";
  const std::wstring log = env(L"FAKE_EDITOR_LOG");
  if (!log.empty()) append(log, utf8(target) + "\n", false);
  const std::wstring sleep = env(L"FAKE_EDITOR_SLEEP");
  if (!sleep.empty()) Sleep(static_cast<DWORD>(_wtof(sleep.c_str()) * 1000));
  const std::wstring status = env(L"FAKE_EDITOR_STATUS");
  if (!status.empty()) return _wtoi(status.c_str());
  const std::wstring message = env(L"FAKE_EDITOR_MESSAGE");
  if (!message.empty()) {
    bool ok = false;
    const std::string text = readAll(message, &ok);
    if (!ok || !append(target, text, true)) return 1;
  }
  return 0;
}
