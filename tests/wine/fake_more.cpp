// The black-box tests' pager for Windows: copies standard input to standard
// output, as a pager does when its output is no console. With
// FAKE_PAGER_STATUS set it reads its input and ends with that status.
#include <windows.h>

#include <cstdlib>

int main() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* status = std::getenv("FAKE_PAGER_STATUS");
  const bool fail = status != nullptr && *status != '\0';
  char buf[65536];
  DWORD got = 0;
  while (ReadFile(in, buf, sizeof buf, &got, nullptr) && got > 0) {
    if (fail) continue;
    DWORD done = 0;
    while (done < got) {
      DWORD w = 0;
      if (!WriteFile(out, buf + done, got - done, &w, nullptr)) return 1;
      done += w;
    }
  }
  return fail ? std::atoi(status) : 0;
}
