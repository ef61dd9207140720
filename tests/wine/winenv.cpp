// Starts Windows programs under Wine with an environment that Wine would
// otherwise overwrite from its registry (USERPROFILE, PATH, TEMP, TMP).
//
//   winenv.exe PROGRAM [ARGS...]
// Every variable TMBR_WINENV_<NAME>=<value> of the environment sets <NAME>;
// TMBR_WINENV_UNSET lists names (separated by ";") to remove. The rest of the
// command line goes to PROGRAM exactly as it came; the exit status is
// PROGRAM's. Standard handles are inherited. PROGRAM dies with the launcher
// (a job object that kills on close), so killing the launcher kills it.
//
//   winenv.exe --serve
// Runs one program after another on requests read from standard input, so
// that a test's run costs one Windows process start instead of two. A
// request is a list of UTF-8 fields, each ended by a NUL, the list by an
// empty field:
//   line=COMMAND LINE     the program and its arguments, as Windows splits them
//   dir=FOLDER            its current folder
//   in=FILE, out=FILE, err=FILE   its standard streams (out and err are
//                         created empty)
//   set=NAME=VALUE, unset=NAME    changes to this launcher's own environment,
//                         applied in order (names in any case, as Windows)
// The answer is the low byte of the program's exit code (what Wine makes the
// status of a Unix process) and a newline. The programs run in one job that
// kills on close, so killing the launcher kills the one it runs.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/windows/win_text.h"

namespace {

using tmbr::win::narrow;
using tmbr::win::widen;

const wchar_t kPrefix[] = L"TMBR_WINENV_";
const DWORD kDllInitFailed = 0xC0000142;

// The command line after its first word, as Windows splits the first word.
const wchar_t* afterFirstWord(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != L'\0' && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

HANDLE killingJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  return job;
}

struct Launch {
  std::wstring line;
  const wchar_t* environment = nullptr;             // nullptr: this process's own
  const wchar_t* folder = nullptr;                  // nullptr: this process's own
  HANDLE streams[3] = {nullptr, nullptr, nullptr};  // all set, or none: inherited
};

// Starts the program and waits for it; its exit code, or 126 when it cannot
// be started (said on `errors`).
DWORD runProgram(const Launch& launch, HANDLE job, HANDLE errors) {
  // Under a heavily loaded Wine, starting a process now and then fails for
  // no reason of the program's own: CreateProcess itself fails, or the new
  // process ends with STATUS_DLL_INIT_FAILED before its own code ran (a
  // system DLL could not set itself up). A few tries tell that apart from a
  // program that cannot be started at all; since the program never ran, it
  // has printed and changed nothing, and starting it again is safe.
  const int kTries = 5;
  DWORD code = 127;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) Sleep(200);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    if (launch.streams[0] != nullptr) {
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = launch.streams[0];
      si.hStdOutput = launch.streams[1];
      si.hStdError = launch.streams[2];
    }
    PROCESS_INFORMATION pi{};
    std::wstring line = launch.line;  // CreateProcessW may write into it
    const DWORD flags =
        CREATE_SUSPENDED | (launch.environment != nullptr ? CREATE_UNICODE_ENVIRONMENT : 0);
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags,
                       const_cast<wchar_t*>(launch.environment), launch.folder, &si, &pi) == 0) {
      const DWORD err = GetLastError();
      if (attempt + 1 < kTries) continue;
      const std::string text = "winenv: cannot start " + narrow(launch.line) + ": error " +
                               std::to_string(static_cast<unsigned long>(err)) + "\n";
      DWORD written = 0;
      WriteFile(errors, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      return 126;
    }
    if (job != nullptr) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    code = 127;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    if (code != kDllInitFailed) break;
  }
  return code;
}

int launchOnce() {
  std::vector<std::pair<std::wstring, std::wstring>> sets;
  std::wstring unset;
  wchar_t* block = GetEnvironmentStringsW();
  const size_t prefixLen = sizeof(kPrefix) / sizeof(wchar_t) - 1;
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring entry = p;
    if (entry.compare(0, prefixLen, kPrefix) != 0) continue;
    const size_t eq = entry.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = entry.substr(prefixLen, eq - prefixLen);
    std::wstring value = entry.substr(eq + 1);
    if (name == L"UNSET") {
      unset = value;
    } else {
      sets.emplace_back(name, value);
    }
  }
  FreeEnvironmentStringsW(block);
  for (const auto& [name, value] : sets) {
    SetEnvironmentVariableW((std::wstring(kPrefix) + name).c_str(), nullptr);
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  SetEnvironmentVariableW(L"TMBR_WINENV_UNSET", nullptr);
  size_t start = 0;
  while (start < unset.size()) {
    size_t end = unset.find(L';', start);
    if (end == std::wstring::npos) end = unset.size();
    if (end > start) SetEnvironmentVariableW(unset.substr(start, end - start).c_str(), nullptr);
    start = end + 1;
  }

  // PROGRAM and its arguments, exactly as they came. CreateProcessW takes
  // PROGRAM from the line as Windows splits it (the launcher does not link
  // shell32 for that: under Wine that library alone costs about 0.04 s of
  // every start).
  Launch launch;
  launch.line = afterFirstWord(GetCommandLineW());
  if (launch.line.empty()) return 125;
  return static_cast<int>(runProgram(launch, killingJob(), GetStdHandle(STD_ERROR_HANDLE)));
}

// Reads one request's fields; false at the end of the input.
bool readRequest(HANDLE input, std::vector<std::string>& fields) {
  fields.clear();
  std::string field;
  char buffer[4096];
  // One byte at a time would cost a system call each; the sender writes a
  // request and waits for its answer, so nothing past the request arrives.
  for (;;) {
    DWORD got = 0;
    if (ReadFile(input, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0) return false;
    for (DWORD i = 0; i < got; ++i) {
      if (buffer[i] != '\0') {
        field += buffer[i];
      } else if (field.empty()) {
        return true;
      } else {
        fields.push_back(field);
        field.clear();
      }
    }
  }
}

bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The NAME=VALUE entries of an environment ("=C:"-style names included).
using Entries = std::vector<std::pair<std::wstring, std::wstring>>;

Entries ownEnvironment() {
  Entries entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
    const std::wstring entry = p;
    const size_t eq = entry.find(L'=', 1);  // a leading "=" belongs to the name
    if (eq == std::wstring::npos) continue;
    entries.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

void setEntry(Entries& entries, const std::wstring& name, const std::wstring* value) {
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const auto& e) { return sameName(e.first, name); });
  if (value == nullptr) {
    if (it != entries.end()) entries.erase(it);
  } else if (it != entries.end()) {
    it->second = *value;
  } else {
    entries.emplace_back(name, *value);
  }
}

// An environment block, sorted by name as Windows keeps it.
std::wstring environmentBlock(Entries entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.data(), static_cast<int>(a.first.size()), b.first.data(),
                                static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

HANDLE openStream(const std::wstring& path, bool forOutput) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(path.c_str(), forOutput ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     forOutput ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int serve() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  // The programs get the streams of their request: none of them may hold
  // the launcher's own open.
  SetHandleInformation(input, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);
  const HANDLE job = killingJob();
  const Entries own = ownEnvironment();
  std::vector<std::string> fields;
  while (readRequest(input, fields)) {
    Launch launch;
    Entries entries = own;
    std::wstring folder, paths[3];
    for (const std::string& field : fields) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = field.substr(0, eq);
      const std::wstring value = widen(std::string_view(field).substr(eq + 1));
      if (key == "line") {
        launch.line = value;
      } else if (key == "dir") {
        folder = value;
      } else if (key == "in") {
        paths[0] = value;
      } else if (key == "out") {
        paths[1] = value;
      } else if (key == "err") {
        paths[2] = value;
      } else if (key == "set") {
        const size_t sep = value.find(L'=', 1);
        if (sep == std::wstring::npos) continue;
        const std::wstring setValue = value.substr(sep + 1);
        setEntry(entries, value.substr(0, sep), &setValue);
      } else if (key == "unset") {
        setEntry(entries, value, nullptr);
      }
    }
    DWORD code = 125;
    bool opened = true;
    for (int i = 0; i < 3; ++i) {
      launch.streams[i] = openStream(paths[i], i > 0);
      opened = opened && launch.streams[i] != INVALID_HANDLE_VALUE;
    }
    if (opened && !launch.line.empty()) {
      const std::wstring block = environmentBlock(entries);
      launch.environment = block.c_str();
      launch.folder = folder.empty() ? nullptr : folder.c_str();
      // "cannot start" goes where the program's errors would have gone.
      code = runProgram(launch, job, launch.streams[2]);
    }
    for (HANDLE h : launch.streams) {
      if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    const std::string answer = std::to_string(code & 0xFF) + "\n";
    DWORD written = 0;
    if (WriteFile(output, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr) ==
        0) {
      break;
    }
  }
  return 0;
}

}  // namespace

int main() {
  const wchar_t* rest = afterFirstWord(GetCommandLineW());
  if (wcscmp(rest, L"--serve") == 0) return serve();
  return launchOnce();
}
