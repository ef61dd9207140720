/*
 * Finds a program on disk, builds its command line, runs it and waits for its exit code; it also
 * splits a command line into words. A run goes either through the command shell or straight to the
 * file that the search on PATH yields. Both routes quote the arguments alike and share the handle
 * setup. Input for the child is written through a pipe on the calling thread, before the wait
 * begins.
 */
#include "platform/windows/win_process.h"

#include <windows.h>

#include "platform/windows/win_handle.h"
#include "platform/windows/win_text.h"

namespace tmbr::win {

namespace {

// The first call counts the terminating null and the second does not, so success means m < n. A
// value that grew between the calls comes back empty, as an unset one does.
std::wstring envValue(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  const DWORD m = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(m < n ? m : 0);
  return value;
}

std::vector<std::wstring> splitList(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') {
      item = item.substr(1, item.size() - 2);
    }
    // Callers read an item's first or last character unchecked, so an empty one must not get
    // through.
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

std::wstring lower(std::wstring s) {
  for (wchar_t& c : s) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return s;
}

bool isFile(const std::wstring& path) {
  const DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Tries the name as it is when it already has a known extension, else with
// each extension appended.
std::wstring withExtension(const std::wstring& path, const std::vector<std::wstring>& exts) {
  const size_t dot = path.find_last_of(L'.');
  const size_t sep = path.find_last_of(L"\\/");
  if (dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep)) {
    const std::wstring ext = lower(path.substr(dot));
    for (const std::wstring& e : exts) {
      // `exts` must be in lower case, since `ext` is. A name such as `tool.txt`, or a `tool.exe`
      // that does not exist, goes on to the loop below and is tried as `tool.txt.exe` and so on.
      if (ext == e && isFile(path)) return path;
    }
  }
  for (const std::wstring& e : exts) {
    const std::wstring candidate = path + e;
    if (isFile(candidate)) return candidate;
  }
  return {};
}

HANDLE inheritableCopy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

std::string findProgram(const std::string& program) {
  std::vector<std::wstring> exts;
  for (const std::wstring& e : splitList(envValue(L"PATHEXT"))) {
    exts.push_back(lower(e[0] == L'.' ? e : L"." + e));
  }
  if (exts.empty()) exts = {L".com", L".exe", L".bat", L".cmd"};
  const std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    return narrow(withExtension(name, exts));
  }
  // Folder order outranks extension order: the extensions are all tried in one folder before the
  // next is looked at, and the first file found wins.
  for (const std::wstring& folder : splitList(envValue(L"PATH"))) {
    std::wstring base = folder;
    if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    std::wstring found = withExtension(base + name, exts);
    if (!found.empty()) return narrow(found);
  }
  return {};
}

std::wstring quoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    // Backslashes are held back until the next character is known, because they need doubling only
    // in front of a quote.
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash and a quote become three backslashes and a quote: two stand for the
      // backslash, the third escapes the quote.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so `C:\my dir\` ends in two backslashes here; a single one would
  // escape that quote.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

std::vector<std::wstring> splitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> words;
  auto blank = [](wchar_t c) { return c == L' ' || c == L'\t'; };
  size_t i = 0;
  if (line.empty()) return words;
  // The program's name: no escapes, and a quote only opens or closes it.
  std::wstring program;
  if (line[0] == L'"') {
    const size_t end = line.find(L'"', 1);
    program = line.substr(1, (end == std::wstring_view::npos ? line.size() : end) - 1);
    i = end == std::wstring_view::npos ? line.size() : end + 1;
  } else {
    while (i < line.size() && !blank(line[i])) program.push_back(line[i++]);
  }
  words.push_back(std::move(program));
  while (i < line.size() && blank(line[i])) ++i;
  // The other words. `quotes` counts the quotes of the current run: odd
  // while inside a quoted stretch; the third in a row is a literal quote.
  while (i < line.size()) {
    std::wstring word;
    size_t quotes = 0;
    size_t backslashes = 0;
    for (; i < line.size(); ++i) {
      const wchar_t c = line[i];
      if (blank(c) && quotes == 0) break;
      if (c == L'\\') {
        word.push_back(c);
        ++backslashes;
        continue;
      }
      if (c != L'"') {
        word.push_back(c);
        backslashes = 0;
        continue;
      }
      // Backslashes before a quote are halved; an odd one escapes it, and
      // an escaped quote still starts a run of quotes.
      word.resize(word.size() - backslashes / 2);
      // With three backslashes and a quote, one was dropped above and the last of the remaining
      // two is overwritten, which leaves one backslash and a quote.
      if (backslashes % 2 == 1) {
        word.back() = L'"';
      } else {
        ++quotes;
      }
      backslashes = 0;
      // In `"a""b"` the quote after `a` makes the count 2 and its neighbour 3, so the word is
      // `a"b`, and `b` lies outside the quoted stretch.
      while (i + 1 < line.size() && line[i + 1] == L'"') {
        ++i;
        if (++quotes == 3) {
          word.push_back(L'"');
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    }
    words.push_back(std::move(word));
    while (i < line.size() && blank(line[i])) ++i;
  }
  return words;
}

Result<int> runProcess(const ProcessSpec& child) {
  std::wstring application;
  std::wstring commandLine;
  if (child.throughShell) {
    std::wstring shell = envValue(L"ComSpec");
    if (shell.empty()) shell = L"cmd.exe";
    std::wstring inner = widen(child.program);
    for (const std::string& a : child.args) inner += L" " + quoteArgument(widen(a));
    application = shell;
    // With /s the shell removes the first and the last quote after /c and leaves the inner ones:
    // `/c "build "my file""` runs `build "my file"`. /d skips its AutoRun commands.
    commandLine = quoteArgument(shell) + L" /d /s /c \"" + inner + L"\"";
  } else {
    const std::string found = findProgram(child.program);
    if (found.empty()) {
      return Status::Failure("exec: \"" + child.program +
                             "\": executable file not found in %PATH%");
    }
    application = widen(found);
    commandLine = quoteArgument(widen(child.program));
    for (const std::string& a : child.args) commandLine += L" " + quoteArgument(widen(a));
  }

  // The child's standard handles as this process holds them (inheritable),
  // and the end of the stdin pipe that this process writes.
  UniqueHandle childIn;
  UniqueHandle childOut;
  UniqueHandle childErr;
  UniqueHandle pipeWrite;
  // Makes both pipe ends inheritable at first. The write end must lose that, because a child
  // holding it would keep its own input open and never reach the end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (child.stdinWriter) {
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
      return errorStatus("pipe", child.program, GetLastError());
    }
    childIn.reset(readEnd);
    pipeWrite.reset(writeEnd);
    // Only the child's end is inherited.
    SetHandleInformation(pipeWrite.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    childIn.reset(inheritableCopy(GetStdHandle(STD_INPUT_HANDLE)));
  }
  childOut.reset(inheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE)));
  if (child.discardStderr) {
    childErr.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  } else {
    childErr.reset(inheritableCopy(GetStdHandle(STD_ERROR_HANDLE)));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn.get();
  si.hStdOutput = childOut.get();
  si.hStdError = childErr.get();

  PROCESS_INFORMATION pi{};
  std::wstring mutableLine = commandLine;  // CreateProcessW may write into it
  const BOOL started = CreateProcessW(application.c_str(), mutableLine.data(), nullptr, nullptr,
                                      TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi);
  // Read at once, since closing the handles may replace the last error.
  const DWORD startError = GetLastError();
  // The child holds its own copies now; ours must go, or the pipe never ends.
  childIn.reset();
  childOut.reset();
  childErr.reset();
  if (!started) return errorStatus("CreateProcess", narrow(application), startError);
  const UniqueHandle process(pi.hProcess);
  const UniqueHandle thread(pi.hThread);
  if (pipeWrite) {
    // A child that stops reading early breaks the pipe; that is not our
    // failure, and the rest is dropped.
    bool broken = false;
    HANDLE out = pipeWrite.get();
    child.stdinWriter([out, &broken](std::string_view rest) {
      while (!broken && !rest.empty()) {
        // WriteFile counts in a DWORD, so text goes out in pieces of at most 1 MiB: 2.5 MiB takes
        // three rounds if each piece is written whole.
        const DWORD chunk = rest.size() > (1u << 20) ? (1u << 20) : static_cast<DWORD>(rest.size());
        DWORD written = 0;
        // Writing nothing also counts as broken, or the loop could spin forever.
        broken = !WriteFile(out, rest.data(), chunk, &written, nullptr) || written == 0;
        rest.remove_prefix(written);
      }
    });
    // Must come before the wait: a child that reads its input to the end would not exit while this
    // end is open, and neither side would go on.
    pipeWrite.reset();  // the end of the child's input
  }
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) {
    const DWORD err = GetLastError();
    return errorStatus("wait", narrow(application), err);
  }
  // A code above 0x7FFFFFFF turns negative: 0xC0000005 becomes -1073741819.
  return static_cast<int>(code);
}

}  // namespace tmbr::win
