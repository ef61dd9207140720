// Starts a Windows program under Wine with an environment that Wine would
// otherwise overwrite from its registry (USERPROFILE, PATH, TEMP, TMP).
//   winenv.exe PROGRAM [ARGS...]
// Every variable TMBR_WINENV_<NAME>=<value> of the environment sets <NAME>;
// TMBR_WINENV_UNSET lists names (separated by ";") to remove. The rest of the
// command line goes to PROGRAM exactly as it came; the exit status is
// PROGRAM's. Standard handles are inherited. PROGRAM dies with the launcher
// (a job object that kills on close), so killing the launcher kills it.
#include <windows.h>

#include <cstdio>

#include <string>
#include <vector>

namespace {

const wchar_t kPrefix[] = L"TMBR_WINENV_";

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

}  // namespace

int main() {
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
  const std::wstring commandLine = afterFirstWord(GetCommandLineW());
  if (commandLine.empty()) return 125;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job != nullptr) {
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  // Under a heavily loaded Wine, starting a process now and then fails for
  // no reason of the program's own: CreateProcess itself fails, or the new
  // process ends with STATUS_DLL_INIT_FAILED before its own code ran (a
  // system DLL could not set itself up). A few tries tell that apart from a
  // program that cannot be started at all; since the program never ran, it
  // has printed and changed nothing, and starting it again is safe.
  const DWORD kDllInitFailed = 0xC0000142;
  const int kTries = 5;
  DWORD code = 127;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (attempt > 0) Sleep(200);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;  // CreateProcessW may write into it
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                       nullptr, &si, &pi) == 0) {
      const DWORD err = GetLastError();
      if (attempt + 1 < kTries) continue;
      fwprintf(stderr, L"winenv: cannot start %ls: error %lu\n", commandLine.c_str(),
               static_cast<unsigned long>(err));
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
  return static_cast<int>(code);
}
