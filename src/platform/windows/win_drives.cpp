/*
 * Turns the system's bit mask of drive letters into a list of partitions, one for each removable
 * drive whose volume can be queried. Nothing is kept between calls, so each call shows the drives
 * as they are then.
 */
#include "platform/windows/win_drives.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace tmbr::win {

Result<std::vector<Partition>> listPartitions() {
  const DWORD drives = GetLogicalDrives();
  if (drives == 0) return Status::Failure("GetLogicalDrives: " + errorText(GetLastError()));
  std::vector<Partition> out;
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A:, so i = 4 tests mask 0x10 and leads to the root of E:.
    if ((drives & (1u << i)) == 0) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const std::wstring root = std::wstring(1, letter) + L":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_REMOVABLE) continue;
    wchar_t fsName[MAX_PATH + 1] = {};
    DWORD flags = 0;
    // Errors such as "no disk in the drive" must not come up as a dialog.
    const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    const BOOL ok = GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags,
                                          fsName, MAX_PATH + 1);
    // The error mode belongs to the whole process, so it is put back before the loop can go on to
    // the next drive.
    SetErrorMode(oldMode);
    if (!ok) continue;
    Partition p;
    p.device = narrow(std::wstring(1, letter)) + ":";
    p.mountPoint = p.device;
    p.fsType = narrow(fsName);
    p.options.push_back((flags & FILE_READ_ONLY_VOLUME) != 0 ? "ro" : "rw");
    if ((flags & FILE_FILE_COMPRESSION) != 0) p.options.push_back("compress");
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace tmbr::win
