/*
 * Carries out the program's file operations through wide Win32 calls: paths come in as narrow
 * strings and pass through apiPath on their way to the system, and names come back through narrow.
 * A failing call's error code is read straight after it, before another call can replace it, and
 * errorStatus turns it into a Status. statPath decides what kind of thing a path is; listing,
 * opening and folder creation lean on it. Handles sit in owning wrappers, so early returns need no
 * cleanup. Only the reader, writer and lock objects outlive a call, each with its own handle.
 */
#include "platform/windows/win_fs.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/name_order.h"
#include "platform/windows/win_handle.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_time.h"

namespace tmbr::win {

namespace {

// Reparse points with other tags are no links here: toInfo classes them by their attributes, as
// ordinary files or folders.
bool isLinkTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

FileInfo toInfo(DWORD attributes, uint64_t size, const FILETIME& written, bool link) {
  FileInfo info;
  // The link test comes first because a junction carries the directory attribute too and would
  // otherwise come out as a folder.
  if (link) {
    info.kind = FileKind::kSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    info.kind = FileKind::kFolder;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    info.kind = FileKind::kOther;
  } else {
    info.kind = FileKind::kRegular;
  }
  info.size = info.kind == FileKind::kRegular ? size : 0;
  // A read-only file gets 0444; a folder without the attribute gets 0666 | 0111 = 0777.
  info.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if (info.kind == FileKind::kFolder) info.mode |= 0111;
  info.modifiedUnix = fileTimeToUnixSeconds(written);
  info.modifiedNs = fileTimeToUnixNanoseconds(written);
  return info;
}

// The reparse tag of a path, 0 when it is no reparse point.
DWORD reparseTag(const std::wstring& path) {
  // The attribute queries tell that something is a reparse point but not its tag; the find data
  // carries the tag in dwReserved0, which means something only when the attribute is set. A failed
  // lookup gives 0 as well, so such an entry counts as no link.
  WIN32_FIND_DATAW fd{};
  const FindHandle found(FindFirstFileW(path.c_str(), &fd));
  if (!found) return 0;
  return (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? fd.dwReserved0 : 0;
}

// Reads through one synchronous handle; the path is kept for error texts. On such a handle
// ReadFile moves the file position even when given an offset, so a read after a readAt goes on
// from where the readAt ended.
class WinReadable final : public ReadableFile {
 public:
  WinReadable(UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  Result<size_t> read(char* buffer, size_t n) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count. A request for 5 GiB is cut to 1 GiB, so callers must expect
    // fewer bytes than they asked for.
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!ReadFile(h_.get(), buffer, want, &got, nullptr)) {
      const DWORD err = GetLastError();
      // Both codes mean that no more data will come, which is reported like any other end: as 0
      // bytes, not as a failure.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) return size_t{0};
      return errorStatus("read", path_, err);
    }
    return static_cast<size_t>(got);
  }
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t n) override {
    OVERLAPPED at{};
    // The 64-bit offset travels in two halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    if (!ReadFile(h_.get(), buffer, want, &got, &at)) {
      const DWORD err = GetLastError();
      // With an explicit offset, a read at or past the end fails with this code instead of
      // succeeding with 0 bytes.
      if (err == ERROR_HANDLE_EOF) return size_t{0};
      return errorStatus("read", path_, err);
    }
    return static_cast<size_t>(got);
  }

 private:
  UniqueHandle h_;
  std::string path_;
};

// Writes through the handle it owns. A sync has to come before close, as flushing needs the open
// handle.
class WinWritable final : public WritableFile {
 public:
  WinWritable(UniqueHandle h, std::string path) : h_(std::move(h)), path_(std::move(path)) {}
  Status append(std::string_view data) override {
    // WriteFile takes a 32-bit count too, so the data goes out in chunks of at most 1 GiB, and the
    // view shrinks by what was really written: 3 GiB takes at least three calls. A failure midway
    // leaves the earlier chunks in the file; empty data makes no call at all.
    while (!data.empty()) {
      DWORD written = 0;
      const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
      if (!WriteFile(h_.get(), data.data(), chunk, &written, nullptr)) {
        return errorStatus("write", path_, GetLastError());
      }
      data.remove_prefix(written);
    }
    return Status::Ok();
  }
  Status sync() override {
    if (!FlushFileBuffers(h_.get())) return errorStatus("sync", path_, GetLastError());
    return Status::Ok();
  }
  Status close() override {
    if (!h_.close()) return errorStatus("close", path_, GetLastError());
    return Status::Ok();
  }

 private:
  UniqueHandle h_;
  std::string path_;
};

// Sharing everything, deletion included, lets other processes write, rename or delete the file
// while it is being read here.
UniqueHandle openForReading(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Opens `path` for reading only when it is a file on a disk: a device (CON,
// a pipe, a serial port) is never read. INVALID_HANDLE_VALUE with the Status
// on failure.
UniqueHandle openRegularForReading(const std::string& path, Status& failure) {
  // Asking by path first means that a device recognized here is not even opened. A failing
  // statPath is passed over, because the open below then supplies the error.
  auto info = statPath(path, true);
  if (info.ok() && info->kind == FileKind::kOther) {
    failure = Status::Failure("open " + path + ": not a regular file");
    return UniqueHandle();
  }
  UniqueHandle h = openForReading(apiPath(path));
  if (!h) {
    failure = errorStatus("open", path, GetLastError());
    return h;
  }
  // The attributes need not give a device away, so the open handle is asked as well; a pipe, for
  // one, answers FILE_TYPE_PIPE.
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    failure = Status::Failure("open " + path + ": not a regular file");
    return UniqueHandle();
  }
  return h;
}

// The byte a project's lock is taken on: far beyond the end of the (empty)
// lock file, so that a lock never stands in the way of reading the file, as
// an export that copies a project holding a lock file does.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

// Holding this object is holding the lock, so the caller has to keep it for as long as the
// protected work lasts.
class WinFileLock final : public FileLock {
 public:
  explicit WinFileLock(UniqueHandle h) : h_(std::move(h)) {}  // closing releases the lock

 private:
  UniqueHandle h_;
};

// These errors often pass once another process lets go of the file. A lasting lack of permission
// reports ERROR_ACCESS_DENIED too, so whoever retries on them must set a limit.
bool retryable(DWORD err) {
  return err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED ||
         err == ERROR_LOCK_VIOLATION;
}

}  // namespace

// Attributes alone answer for everything but a followed link, which costs an open. A link whose
// target is gone therefore fails with `follow` and succeeds without it.
Result<FileInfo> statPath(const std::string& path, bool follow) {
  if (path.empty()) return errorStatus(follow ? "stat" : "lstat", path, ERROR_PATH_NOT_FOUND);
  const std::wstring w = apiPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &data)) {
    return errorStatus(follow ? "stat" : "lstat", path, GetLastError());
  }
  // A high half of 1 and a low half of 0 make 4294967296 bytes; without the cast the shift would
  // lose the high half.
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return toInfo(data.dwFileAttributes, size, data.ftLastWriteTime, false);
  }
  const bool link = isLinkTag(reparseTag(w));
  // The attributes read above describe the link itself, which is the right answer when it is not
  // to be followed, and they also fit a reparse point that is no link.
  if (!follow || !link) return toInfo(data.dwFileAttributes, size, data.ftLastWriteTime, link);
  // What the link leads to: open it, letting the system follow.
  const UniqueHandle h(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // FILE_FLAG_BACKUP_SEMANTICS is needed in the open above: CreateFileW refuses folders without
  // it, and every link to a folder would fail here.
  if (!h) return errorStatus("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION bh{};
  if (!GetFileInformationByHandle(h.get(), &bh)) return errorStatus("stat", path, GetLastError());
  return toInfo(bh.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT),
                (static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow,
                bh.ftLastWriteTime, false);
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
  std::wstring pattern = apiPath(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
      pattern.back() != L':') {
    pattern.push_back(L'\\');
  }
  pattern.push_back(L'*');
  WIN32_FIND_DATAW fd{};
  const FindHandle h(
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0));
  std::vector<std::string> names;
  if (!h) {
    const DWORD err = GetLastError();
    // A drive root without entries has not even "." to find.
    if (err == ERROR_FILE_NOT_FOUND) {
      // Asking statPath tells an empty root, which gives an empty list, from a path that does not
      // exist, which stays an error.
      auto info = statPath(path, true);
      if (info.ok() && info->kind == FileKind::kFolder) return names;
    }
    // A file standing where a folder was expected is reported as a path that was not found.
    return errorStatus("open", path, err == ERROR_DIRECTORY ? ERROR_PATH_NOT_FOUND : err);
  }
  do {
    const std::wstring_view name = fd.cFileName;
    if (name != L"." && name != L"..") names.push_back(narrow(name));
  } while (FindNextFileW(h.get(), &fd));
  // FindNextFileW returns false both at the end and on a failure, and only the error code tells
  // them apart. After a real failure the names gathered so far are dropped, so a partial list is
  // never taken for a whole one.
  const DWORD err = GetLastError();
  if (err != ERROR_NO_MORE_FILES) return errorStatus("readdirent", path, err);
  // The order in which a file system hands out names is its own affair; sorting gives callers the
  // same order everywhere.
  sortByName(names, [](const std::string& n) -> const std::string& { return n; });
  return names;
}

namespace {

// The path of the entry `name` of the folder `folder`.
std::string entryPath(const std::string& folder, const std::string& name) {
  std::string full = folder;
  // The same rule for separators as in listFolder, so that an entry is looked up in the folder
  // that was listed: C: and a give C:a, not C:\a.
  if (!full.empty() && full.back() != '\\' && full.back() != '/' && full.back() != ':') {
    full.push_back('\\');
  }
  return full + name;
}

// A failed lookup is stored in the entry instead of ending the listing, so one unreadable entry
// does not hide the others.
FolderEntry examined(std::string name, Result<FileInfo> info) {
  FolderEntry e{std::move(name), {}, {}};
  if (info.ok()) {
    e.info = *info;
  } else {
    e.error = info.status();
  }
  return e;
}

// The names of listFolder, each examined by statPath: for file systems that
// cannot hand over a folder's entries with their details.
Result<std::vector<FolderEntry>> listFolderInfoByPath(const std::string& path, bool followLinks) {
  Result<std::vector<std::string>> names = listFolder(path);
  if (!names.ok()) return names.status();
  std::vector<FolderEntry> entries;
  entries.reserve(names->size());
  for (std::string& name : *names) {
    // An entry deleted since listFolder ran still appears in the result, with the error of this
    // lookup.
    Result<FileInfo> info = statPath(entryPath(path, name), followLinks);
    entries.push_back(examined(std::move(name), std::move(info)));
  }
  return entries;
}

// What GetFileInformationByHandleEx answers for a file system that does not
// list folders with their entries' details.
bool detailedListingUnsupported(DWORD err) {
  return err == ERROR_INVALID_PARAMETER || err == ERROR_NOT_SUPPORTED ||
         err == ERROR_INVALID_FUNCTION;
}

// What it answers when the next entry does not fit the buffer.
bool entryDoesNotFit(DWORD err) {
  return err == ERROR_MORE_DATA || err == ERROR_INSUFFICIENT_BUFFER || err == ERROR_BAD_LENGTH;
}

// No entry of any file system needs more.
constexpr size_t kMaxFolderBufferBytes = size_t{1} << 20;

// The size of an entry's fixed part, before its name.
constexpr size_t kEntryHeadBytes = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);

// One entry of the folder `folder` on the volume `volumeId`, as statPath
// (following links or not) would find it, plus what only the listing tells.
FolderEntry entryOf(std::string name, const FILE_ID_BOTH_DIR_INFO& e, uint64_t volumeId,
                    const std::string& folder, bool followLinks) {
  // For a reparse point, the field of the extended attributes' size holds
  // its tag.
  const bool link = (e.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLinkTag(e.EaSize);
  if (link && followLinks) {
    // What the link leads to; its numbers and change time would cost another
    // open, so they stay unknown.
    Result<FileInfo> target = statPath(entryPath(folder, name), true);
    // The target is looked up in a statement of its own, since the next one moves `name` away and
    // the order in which arguments are evaluated is not fixed.
    return examined(std::move(name), std::move(target));
  }
  FileInfo info = toInfo(e.FileAttributes, static_cast<uint64_t>(e.EndOfFile.QuadPart),
                         toFileTime(e.LastWriteTime), link);
  // A file system without change times (FAT) gives 0.
  if (e.ChangeTime.QuadPart != 0) {
    info.changedNs = fileTimeToUnixNanoseconds(toFileTime(e.ChangeTime));
  }
  // A file number means something only within its volume, so the two are stored together.
  info.fileId = static_cast<uint64_t>(e.FileId.QuadPart);
  info.volumeId = volumeId;
  return FolderEntry{std::move(name), Status::Ok(), info};
}

}  // namespace

// The folder handle remembers how far the listing has come: each call fills the buffer with the
// entries that fit, and the next call goes on behind them. The inner loop walks the entries of one
// filling. Sorting at the end makes the order independent of the buffer's size.
Result<std::vector<FolderEntry>> listFolderInfo(const std::string& path, bool followLinks,
                                                size_t bufferBytes) {
  const UniqueHandle folder(
      CreateFileW(apiPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION self{};
  if (!folder || !GetFileInformationByHandle(folder.get(), &self) ||
      (self.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    // No folder to list: listFolder names the failure in its own words.
    return listFolderInfoByPath(path, followLinks);
  }
  // The listing itself names no volume, so the folder's serial number is used for the entries it
  // holds.
  const uint64_t volumeId = self.dwVolumeSerialNumber;
  // Whole 8-byte units: the entries' time stamps and numbers are aligned so.
  std::vector<uint64_t> buffer(std::max<size_t>(bufferBytes, sizeof(uint64_t)) / sizeof(uint64_t));
  std::vector<FolderEntry> entries;
  bool restart = true;
  for (;;) {
    // The size really in use, which can be below `bufferBytes`: 100 gives 12 units, so 96 bytes,
    // and anything under 8 gives one unit.
    const size_t bytes = buffer.size() * sizeof(uint64_t);
    if (!GetFileInformationByHandleEx(
            folder.get(), restart ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
            buffer.data(), static_cast<DWORD>(bytes))) {
      const DWORD err = GetLastError();
      // An empty drive root has not even "." to find.
      if (err == ERROR_NO_MORE_FILES || err == ERROR_FILE_NOT_FOUND) break;
      // From 64 KiB, four doublings reach the limit of 1 MiB; an entry that does not fit even then
      // ends the listing with the error.
      if (entryDoesNotFit(err) && bytes < kMaxFolderBufferBytes) {
        // Start over with room to spare: whether the entry that did not fit
        // was passed over is up to the file system.
        buffer.resize(buffer.size() * 2);
        // The restarted listing delivers every entry again, so those already gathered would come
        // out twice.
        entries.clear();
        restart = true;
        continue;
      }
      if (detailedListingUnsupported(err)) return listFolderInfoByPath(path, followLinks);
      return errorStatus("readdirent", path, err);
    }
    restart = false;
    const auto* data = reinterpret_cast<const unsigned char*>(buffer.data());
    for (size_t at = 0;;) {
      FILE_ID_BOTH_DIR_INFO e{};
      // The call does not say how much of the buffer it filled, so the bounds are checked against
      // the whole of it. The fixed part comes first, because the name's length can be read only
      // from there.
      if (at + kEntryHeadBytes > bytes) return errorStatus("readdirent", path, ERROR_INVALID_DATA);
      std::memcpy(&e, data + at, kEntryHeadBytes);
      if (at + kEntryHeadBytes + e.FileNameLength > bytes) {
        return errorStatus("readdirent", path, ERROR_INVALID_DATA);
      }
      // FileNameLength counts bytes, and the name has no terminating null: 10 bytes make a name of
      // 5 characters.
      std::wstring name(e.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), data + at + kEntryHeadBytes, name.size() * sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        entries.push_back(entryOf(narrow(name), e, volumeId, path, followLinks));
      }
      // The offset counts from the current entry. A 0 marks the last entry in this buffer, not in
      // the folder; the outer loop asks again until the system says there are no more files.
      if (e.NextEntryOffset == 0) break;
      at += e.NextEntryOffset;
    }
  }
  sortByName(entries, [](const FolderEntry& e) -> const std::string& { return e.name; });
  return entries;
}

Result<std::string> readFile(const std::string& path) {
  Status refused;
  const UniqueHandle h = openRegularForReading(path, refused);
  if (!h) return refused;
  std::string data;
  LARGE_INTEGER size{};
  // The size only saves reallocations. The loop below reads until nothing comes, so a file that
  // grows or shrinks meanwhile, or whose size cannot be had, is still read to its end.
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[kReadChunkBytes];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) {
      return errorStatus("read", path, GetLastError());
    }
    if (got == 0) break;
    data.append(buf, got);
  }
  return data;
}

Result<std::unique_ptr<ReadableFile>> openRead(const std::string& path) {
  Status refused;
  UniqueHandle h = openRegularForReading(path, refused);
  if (!h) return refused;
  return std::unique_ptr<ReadableFile>(new WinReadable(std::move(h), path));
}

Result<std::unique_ptr<WritableFile>> openWrite(const std::string& path, uint32_t mode,
                                                bool mustBeNew) {
  // 0444 creates a read-only file, 0644 a normal one. The attribute counts for later opens only,
  // so the handle made here can write either way.
  const DWORD attributes = (mode & 0200) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  // Deletion is not shared, so until the writer is closed other opens cannot rename or delete the
  // file. A written file must be closed before it is handed to renameReplacing.
  UniqueHandle h(CreateFileW(apiPath(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             mustBeNew ? CREATE_NEW : CREATE_ALWAYS, attributes, nullptr));
  if (!h) return errorStatus("open", path, GetLastError());
  return std::unique_ptr<WritableFile>(new WinWritable(std::move(h), path));
}

// Climbs to the nearest folder that exists and creates the rest on the way back: for a\b\c with
// only a present, the recursion makes a\b first, then a\b\c. After a failure, the folders made so
// far stay.
Status makeFolders(const Platform& os, const std::string& path) {
  auto info = statPath(path, true);
  if (info.ok()) {
    if (info->kind == FileKind::kFolder) return Status::Ok();
    return errorStatus("mkdir", path, ERROR_DIRECTORY);
  }
  const std::string parent = os.dir(path);
  // The recursion ends when there is no further parent to try. Without the first test, a path that
  // is its own parent, such as a root, would recurse without end.
  if (parent != path && !parent.empty() && parent != ".") {
    Status s = makeFolders(os, parent);
    if (!s.ok()) return s;
  }
  if (!CreateDirectoryW(apiPath(path).c_str(), nullptr)) {
    const DWORD err = GetLastError();
    // Another process may have created the folder since the check at the top. That counts as
    // success, but only if it is a folder.
    if (err == ERROR_ALREADY_EXISTS) {
      auto again = statPath(path, true);
      if (again.ok() && again->kind == FileKind::kFolder) return Status::Ok();
    }
    return errorStatus("mkdir", path, err);
  }
  return Status::Ok();
}

Status setReadOnly(const std::string& path, bool readOnly) {
  const std::wstring w = apiPath(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return errorStatus("chmod", path, GetLastError());
  // Only the one bit changes; hidden, system and other attributes are carried over.
  DWORD wanted =
      readOnly ? (a | FILE_ATTRIBUTE_READONLY) : (a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  if (wanted == a) return Status::Ok();
  // A file whose sole attribute was read-only leaves 0 here, and "no attributes" is spelled
  // FILE_ATTRIBUTE_NORMAL.
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(w.c_str(), wanted)) return errorStatus("chmod", path, GetLastError());
  return Status::Ok();
}

// Works depth first, since RemoveDirectoryW takes only empty folders. What is already gone counts
// as removed, at the start and again after each attempt, so a second call or another process
// deleting at the same time causes no error.
Status removeAll(const Platform& os, const std::string& path) {
  if (path.empty()) return Status::Ok();
  const std::wstring w = apiPath(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (isNotFoundError(err)) return Status::Ok();
    return errorStatus("GetFileAttributes", path, err);
  }
  // A read-only entry cannot be removed; what the program wrote read-only it
  // may remove all the same.
  if ((a & FILE_ATTRIBUTE_READONLY) != 0) {
    // The outcome is not checked: if the entry still cannot be removed, the removal below reports
    // it.
    SetFileAttributesW(w.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  const bool folder = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  // A link to a folder has the directory attribute as well and must go through RemoveDirectoryW; a
  // link to a file goes through DeleteFileW.
  if (folder) {
    Status first = Status::Ok();
    if (!link) {  // a link to a folder goes alone, never what it leads to
      auto names = listFolder(path);
      if (names.ok()) {
        for (const std::string& n : *names) {
          Status s = removeAll(os, os.join(path, n));
          // The loop goes on after a failure to remove as much as it can. The first error is kept
          // because it names the cause, while the parent folder would merely report that it is not
          // empty.
          if (!s.ok() && first.ok()) first = s;
        }
      } else {
        first = names.status();
      }
    }
    if (!RemoveDirectoryW(w.c_str())) {
      const DWORD err = GetLastError();
      if (!isNotFoundError(err))
        return first.ok() ? errorStatus("RemoveDirectory", path, err) : first;
    }
    return first;
  }
  if (!DeleteFileW(w.c_str())) {
    const DWORD err = GetLastError();
    if (!isNotFoundError(err)) return errorStatus("DeleteFile", path, err);
  }
  return Status::Ok();
}

// Stricter than removeAll: a missing folder, a folder with entries and a read-only one are all
// left to the system to judge, and its error is returned.
Status removeEmptyFolder(const std::string& path) {
  if (!RemoveDirectoryW(apiPath(path).c_str())) {
    return errorStatus("RemoveDirectory", path, GetLastError());
  }
  return Status::Ok();
}

namespace {

// The reparse data of symbolic links and junctions (ntifs.h, which user-mode
// headers do not carry).
struct LinkReparseBuffer {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  // Offsets and lengths count bytes, and the offsets start at the path text behind these fields,
  // not at the start of the buffer.
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
};

}  // namespace

Result<std::string> readLink(const std::string& path) {
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  {
    const UniqueHandle h(
        CreateFileW(apiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    // FILE_FLAG_OPEN_REPARSE_POINT makes the open above stop at the link itself. Without it the
    // target would be opened, and a link leading nowhere could not be read.
    if (!h) return errorStatus("readlink", path, GetLastError());
    if (!DeviceIoControl(h.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD err = GetLastError();
      return errorStatus("readlink", path,
                         err == ERROR_NOT_A_REPARSE_POINT ? ERROR_INVALID_PARAMETER : err);
    }
  }
  LinkReparseBuffer head{};
  std::memcpy(&head, buffer.data(), sizeof head);
  // The fixed fields take 16 bytes, so a junction's path text starts at 16 and that of a symbolic
  // link, after its 4 bytes of flags, at 20.
  size_t pathStart = sizeof head;
  if (head.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    pathStart += sizeof(ULONG);  // the symbolic link's flags
  } else if (head.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
    return errorStatus("readlink", path, ERROR_INVALID_PARAMETER);
  }
  auto name = [&](USHORT offset, USHORT length) {
    std::wstring w(length / sizeof(wchar_t), L'\0');
    if (pathStart + offset + length <= got) {
      std::memcpy(w.data(), buffer.data() + pathStart + offset, length);
    }
    return w;
  };
  // The print name is the form meant for display, but a link may be stored without one.
  std::wstring target = name(head.PrintNameOffset, head.PrintNameLength);
  if (target.empty()) {
    target = name(head.SubstituteNameOffset, head.SubstituteNameLength);
    if (target.rfind(L"\\??\\", 0) == 0) target = target.substr(4);
  }
  return narrow(stripVerbatimPrefix(target));
}

Result<std::string> realPath(const std::string& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the system follows the links and the handle
  // stands for the final target, whose path is then asked for.
  const UniqueHandle h(CreateFileW(apiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return errorStatus("realpath", path, GetLastError());
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // The result counts the terminating null only when the buffer is too small. A path of 300
  // characters gives 301 at first, the buffer grows to 302, and the second call gives 300.
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (n == 0 || n >= buffer.size()) return errorStatus("realpath", path, GetLastError());
  buffer.resize(n);
  return narrow(stripVerbatimPrefix(buffer));
}

// Stops at the first failure: the files before it are flushed, those after it are not touched.
Status syncFiles(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    const std::wstring w = apiPath(p);
    auto open = [&w] {
      return UniqueHandle(CreateFileW(w.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    UniqueHandle h = open();
    // Flushing needs write access, which a read-only file refuses: lift the
    // attribute for the moment of opening.
    if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
      const DWORD a = GetFileAttributesW(w.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0 &&
          SetFileAttributesW(w.c_str(), a & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        h = open();
        // Windows checks the attribute when a file is opened, so it can be restored at once while
        // the handle keeps its write access.
        SetFileAttributesW(w.c_str(), a);
      } else {
        // The attribute calls may have changed the last error; setting it again makes the report
        // below name the refused open.
        SetLastError(ERROR_ACCESS_DENIED);
      }
    }
    if (!h) return errorStatus("open", p, GetLastError());
    if (!FlushFileBuffers(h.get())) return errorStatus("sync", p, GetLastError());
  }
  return Status::Ok();
}

// The budget counts the pauses, not the time spent in the moves. Pauses run 10, 20, 40, 80, 160,
// then 200 ms each, and the last may overshoot: a budget of 2000 ends after 2110 ms of waiting. A
// budget of 0 means a single attempt.
Status renameReplacing(const std::string& from, const std::string& to, unsigned budgetMs) {
  const std::wstring wf = apiPath(from);
  const std::wstring wt = apiPath(to);
  unsigned waited = 0;
  DWORD pause = 10;
  for (;;) {
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails rather than turning
    // into a copy that others could see half done.
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::Ok();
    }
    const DWORD err = GetLastError();
    if (!retryable(err) || waited >= budgetMs) return errorStatus("rename", from, err);
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

Result<bool> renameIfFree(const std::string& from, const std::string& to, unsigned budgetMs) {
  const std::wstring wf = apiPath(from);
  const std::wstring wt = apiPath(to);
  unsigned waited = 0;
  DWORD pause = 10;
  for (;;) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    if (MoveFileExW(wf.c_str(), wt.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD err = GetLastError();
    // This answer is final and is not retried. As the move itself finds out whether `to` is taken,
    // there is no gap between a check and the move in which another process could create it.
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
    if (!retryable(err) || waited >= budgetMs) return errorStatus("rename", from, err);
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 200);
  }
}

std::string nameKey(std::string_view path) {
  std::wstring w = widen(path);
  // Upper case by the file system's rules (no LCMAP_LINGUISTIC_CASING), in
  // place: kernel32's own, so that no start of the program loads user32.
  if (!w.empty()) {
    const int n = static_cast<int>(w.size());
    // Source and target may be the same buffer for a plain change of case. An empty string is kept
    // away from this call, which fails for a length of 0.
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.data(), n, w.data(), n, nullptr,
                      nullptr, 0) != n) {
      // Cannot happen for a buffer of the input's own length; ASCII at least.
      for (wchar_t& c : w) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
      }
    }
  }
  return narrow(w);
}

Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& path, LockMode mode) {
  const std::wstring w = apiPath(path);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  UniqueHandle h(CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  // This second attempt uses OPEN_EXISTING, as a file that is not there cannot be created with
  // read access to an unwritable folder.
  if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
    // A read-only lock file or folder: a lock needs no write access.
    h.reset(CreateFileW(w.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!h) return errorStatus("open", path, GetLastError());
  if (GetFileType(h.get()) != FILE_TYPE_DISK) {
    return Status::Failure("open " + path + ": not a regular file");
  }
  // One byte at offset 0x7FFFFFFF00000000 is locked. Programs exclude each other only by locking
  // the same byte, so the offset must stay the same for all that share a project.
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  // Shared locks stand side by side, while an exclusive one conflicts with any other. Without
  // LOCKFILE_FAIL_IMMEDIATELY the call would wait for the holder.
  const DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (mode == LockMode::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(h.get(), flags, 0, 1, 0, &at)) {
    return std::unique_ptr<FileLock>(new WinFileLock(std::move(h)));
  }
  const DWORD err = GetLastError();
  // A null pointer in a successful result means the lock is taken, which callers must tell apart
  // from an error. A lock held through another handle of this same process conflicts as well.
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return std::unique_ptr<FileLock>();
  return errorStatus("lock", path, err);
}

}  // namespace tmbr::win
