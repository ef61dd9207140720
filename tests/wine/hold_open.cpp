// Holds a file open without sharing, as an editor or a virus scanner may:
// hold_open FILE MARKER SECONDS opens FILE with no share mode, creates MARKER
// once it holds it, and keeps it SECONDS seconds.
#include <windows.h>

#include <cstdlib>

int wmain(int argc, wchar_t** argv) {  // built with -municode
  if (argc != 4) return 2;
  HANDLE held = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  Sleep(static_cast<DWORD>(_wtoi(argv[3])) * 1000);
  CloseHandle(held);
  return 0;
}
