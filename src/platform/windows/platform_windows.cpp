// The Windows host. Wide (UTF-16) APIs throughout; the rest of the program
// sees UTF-8. Paths follow the Windows rules of core/path_rules.
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/windows/win_drives.h"
#include "platform/windows/win_fs.h"
#include "platform/windows/win_handle.h"
#include "platform/windows/win_http.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_time.h"
#include "platform/windows_version.h"

namespace tmbr {
namespace {

using win::narrow;
using win::widen;

// GetConsoleMode succeeds only on a console handle, so its failure is how output redirected to a
// file or pipe is told apart.
bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// A console shows UTF-8 only as UTF-16 text; files and pipes get the bytes.
void writeHandle(DWORD which, std::string_view text) {
  HANDLE h = GetStdHandle(which);
  // GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE on error,
  // so both must be ruled out.
  if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
  if (isConsole(h)) {
    std::wstring w = widen(text);
    std::wstring_view rest = w;
    while (!rest.empty()) {
      DWORD written = 0;
      // The count is in UTF-16 units, not bytes. 20000 units go out as 8192, 8192 and 3616, or in
      // more steps if a call takes less than it was offered.
      const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
      if (!WriteConsoleW(h, rest.data(), chunk, &written, nullptr) || written == 0) return;
      rest.remove_prefix(written);
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    // Capping the chunk at 1 MiB before the cast keeps a size_t above 4 GiB from being cut down to
    // a wrong DWORD. A write that succeeds with zero bytes ends the loop, which would otherwise
    // never finish.
    const DWORD chunk = text.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool addVirtualTerminal(HANDLE h) {
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  // The flag is added to the current mode, so the console's other output settings stay as they
  // were.
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Holds no fields, so calls share no state through the object. Environment, folder, time and
// console queries are answered here; file, link, partition, process and HTTP work is forwarded to
// the win helpers.
class WindowsPlatform final : public Platform {
 public:
  PathStyle pathStyle() const override { return PathStyle::kWindows; }

  std::vector<std::string> commandLineWords(int argc, char** argv) override {
    // The words come from the UTF-16 command line because argv may be in a code page that cannot
    // hold every character. argv serves only when the split yields nothing.
    const std::vector<std::wstring> words = win::splitCommandLine(GetCommandLineW());
    if (words.empty()) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> out;
    out.reserve(words.size());
    for (const std::wstring& w : words) out.push_back(narrow(w));
    return out;
  }

  Result<std::string> homeFolder() override {
    auto profile = getEnv("USERPROFILE");
    if (!profile || profile->empty()) return Status::Failure("%userprofile% is not defined");
    return *profile;
  }

  std::optional<std::string> getEnv(const std::string& name) override {
    const std::wstring wname = widen(name);
    // A return of 0 can mean a missing variable or an empty one, and only the last error tells
    // them apart. Clearing it first keeps a stale ERROR_ENVVAR_NOT_FOUND from making an empty
    // value look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    for (;;) {
      std::wstring value(n, L'\0');
      const DWORD m = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
      if (m == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      // On success the count leaves out the terminator; when the buffer is too small it includes
      // it. For "abc" the first call gives n = 4 and this one m = 3, so the value is cut to 3. If
      // the variable has grown to 10 characters, m = 11 and the loop retries with that size.
      if (m < n) {
        value.resize(m);
        return narrow(value);
      }
      n = m;  // it grew meanwhile
    }
  }

  Result<std::string> currentFolder() override {
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    for (;;) {
      // Matters only for the first size query: later rounds take n from a nonzero m.
      if (n == 0) return win::errorStatus("getwd", ".", GetLastError());
      std::wstring buf(n, L'\0');
      const DWORD m = GetCurrentDirectoryW(n, buf.data());
      if (m == 0) return win::errorStatus("getwd", ".", GetLastError());
      // Same size convention as in getEnv: "C:\Temp" needs n = 8 and returns m = 7. An m of n or
      // more means the folder changed to a longer one between the calls.
      if (m < n) {
        buf.resize(m);
        return narrow(win::stripVerbatimPrefix(buf));
      }
      n = m;
    }
  }

  Result<std::string> userCacheFolder() override {
    auto local = getEnv("LOCALAPPDATA");
    if (!local || local->empty()) return Status::Failure("%localappdata% is not defined");
    return *local;
  }

  std::string tempFolder() override {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // The longest result is MAX_PATH + 1 characters, plus a terminator, hence the buffer size. A
    // larger n is a required size, not a length, and buf then holds no usable path.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::string t = narrow(std::wstring_view(buf, n));
    // "C:\Temp\" -> "C:\Temp", but a drive root keeps its separator.
    return clean(t);
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

  // Windows names its zones in words ("W. Europe Standard Time"); there is
  // no abbreviation to give, so the date text shows the offset.
  LocalTime localTime(int64_t unixSeconds) override {
    LocalTime out;
    const int64_t ticks = win::unixSecondsToFileTimeTicks(unixSeconds);
    // A FILETIME cannot express a time before 1601, so such input yields a default LocalTime.
    if (ticks < 0) return out;
    FILETIME utcFile{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                     static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    FILETIME localFile{};
    // The conversion goes through SYSTEMTIME because SystemTimeToTzSpecificLocalTime applies
    // daylight saving as of the given moment, not as of today. The null argument selects the
    // current time zone.
    if (!FileTimeToSystemTime(&utcFile, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) ||
        !SystemTimeToFileTime(&local, &localFile)) {
      return out;
    }
    out.year = local.wYear;
    out.month = local.wMonth;
    out.day = local.wDay;
    out.hour = local.wHour;
    out.minute = local.wMinute;
    out.second = local.wSecond;
    // Local time is read back as ticks, and the difference from UTC is the offset. Two hours ahead
    // gives 72,000,000,000 ticks of 100 ns, or 7200 seconds; zones west of UTC come out negative.
    out.utcOffsetSeconds =
        static_cast<int>((win::fileTimeTicks(localFile) - ticks) / win::kFileTimeTicksPerSecond);
    return out;
  }

  bool stderrIsTerminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  }
  bool stdoutIsTerminal() override {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
  }
  bool hostSupportsColour() override {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // RtlGetVersion reports the real version, while GetVersionEx can report an older one depending
    // on the manifest. GetModuleHandleW adds no reference, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    auto fn = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (fn == nullptr) return false;
    OSVERSIONINFOW v{};
    // The size field must be set before the call, which returns 0 on success.
    v.dwOSVersionInfoSize = sizeof v;
    if (fn(&v) != 0) return false;
    return windowsVersionShowsColour(v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
  }

  void enableVirtualTerminal() override {
    // CONOUT$ reaches the console even when stdout is redirected. The mode belongs to the screen
    // buffer, so it outlasts this handle.
    const win::UniqueHandle out(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
    if (!out || !addVirtualTerminal(out.get())) addVirtualTerminal(GetStdHandle(STD_OUTPUT_HANDLE));
  }

  void writeStdout(std::string_view text) override { writeHandle(STD_OUTPUT_HANDLE, text); }
  void writeStderr(std::string_view text) override { writeHandle(STD_ERROR_HANDLE, text); }

  // Only the flag separates stat, which follows links, from lstat.
  Result<FileInfo> stat(const std::string& path) override { return win::statPath(path, true); }
  Result<FileInfo> lstat(const std::string& path) override { return win::statPath(path, false); }
  Result<std::vector<std::string>> listFolder(const std::string& path) override {
    return win::listFolder(path);
  }
  Result<std::vector<FolderEntry>> listFolderInfo(const std::string& path,
                                                  bool followLinks) override {
    return win::listFolderInfo(path, followLinks);
  }
  Result<std::string> readFile(const std::string& path) override { return win::readFile(path); }
  Result<std::unique_ptr<ReadableFile>> openRead(const std::string& path) override {
    return win::openRead(path);
  }
  Result<std::unique_ptr<WritableFile>> openWrite(const std::string& path, uint32_t mode) override {
    return win::openWrite(path, mode, false);
  }
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path, uint32_t mode) override {
    return win::openWrite(path, mode, true);
  }
  Status makeFolders(const std::string& path, uint32_t mode) override {
    (void)mode;  // folders carry no permission bits here
    return win::makeFolders(*this, path);
  }
  Status removeAll(const std::string& path) override { return win::removeAll(*this, path); }
  Status removeEmptyFolder(const std::string& path) override {
    return win::removeEmptyFolder(path);
  }
  Status syncFiles(const std::vector<std::string>& paths) override { return win::syncFiles(paths); }
  Status rename(const std::string& from, const std::string& to) override {
    return win::renameReplacing(from, to, win::kRenameRetryBudgetMs);
  }
  Result<bool> renameIfFree(const std::string& from, const std::string& to) override {
    return win::renameIfFree(from, to, win::kRenameRetryBudgetMs);
  }
  std::string nameKey(std::string_view path) override { return win::nameKey(path); }
  Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& path, LockMode mode) override {
    return win::tryLockFile(path, mode);
  }
  // Expects 0 up to just below 0xFFFFFFFF ms, the value Sleep takes as INFINITE.
  void pause(std::chrono::milliseconds duration) override {
    Sleep(static_cast<DWORD>(duration.count()));
  }
  // NTFS journals its metadata: a completed MoveFileEx (with write-through)
  // is on the disk, and a folder handle cannot be flushed without rights
  // that a user seldom has.
  Status syncFolder(const std::string& path) override {
    (void)path;
    return Status::Ok();
  }
  Status setMode(const std::string& path, uint32_t mode) override {
    // Only the owner write bit counts: 0644 leaves the file writable, 0444 makes it read-only.
    return win::setReadOnly(path, (mode & 0200) == 0);
  }

  Result<std::string> readLink(const std::string& path) override { return win::readLink(path); }
  Result<std::string> realPath(const std::string& path) override { return win::realPath(path); }
  Result<std::vector<Partition>> listPartitions() override { return win::listPartitions(); }

  Result<int> runProcess(const ProcessSpec& child) override { return win::runProcess(child); }

  Result<HttpResponse> httpGet(const std::string& url, size_t maxBody) override {
    return win::httpGet(url, maxBody);
  }
};

}  // namespace

Platform& Platform::host() {
  // Built on the first call, which C++ makes thread-safe, and shared by all callers; they must not
  // delete it.
  static WindowsPlatform instance;
  return instance;
}

}  // namespace tmbr
