// The one interface to the host. Everything that differs between Windows and
// POSIX lives behind it: paths, home folder, environment, file system, child
// processes, console colour, temp folder, partitions, HTTPS. One implementation
// file per host (platform_posix.cpp, platform_windows.cpp); core code never
// asks which host it runs on. Tests can wrap it to inject faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rules.h"
#include "base/status.h"

namespace tmbr {

enum class FileKind { kRegular, kFolder, kSymlink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  uint32_t mode = 0;         // permission bits (and, on POSIX, the file-type bits)
  int64_t modifiedUnix = 0;  // seconds since 1970-01-01 UTC
  // What tells one state of a file from another without reading it, as
  // precisely as the host keeps it; 0 where the host's answer has no such
  // field. modifiedNs: last write, nanoseconds since 1970-01-01 UTC.
  // changedNs: last change of the contents or of the attributes (POSIX
  // ctime, the Windows change time). fileId and volumeId: the file's number
  // on its volume and the volume's (inode and device on POSIX, file index
  // and volume serial number on Windows).
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  uint64_t fileId = 0;
  uint64_t volumeId = 0;
};

// One entry of a folder, as listFolderInfo finds it.
struct FolderEntry {
  std::string name;
  Status error;  // when the entry could not be examined; `info` is then unset
  FileInfo info;
  // From listFolderKinds: only info.kind is known, the listing told it,
  // and info.fileId where the listing tells that too (else 0).
  bool kindOnly = false;
};

// The piece a file is read, compared or copied in.
inline constexpr size_t kReadChunkBytes = 64 * 1024;

// A file opened for reading in pieces.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `n` bytes; returns the count read, 0 at the end.
  virtual Result<size_t> read(char* buffer, size_t n) = 0;
  // Reads up to `n` bytes from byte `offset` on; returns the count read, 0
  // at or past the end. Where a later `read` goes on from is then not known.
  virtual Result<size_t> readAt(uint64_t offset, char* buffer, size_t n) = 0;
};

// A file opened for writing in pieces.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Status append(std::string_view data) = 0;
  // Forces the data written so far onto the disk.
  virtual Status sync() = 0;
  // Starts writing what was written so far to the disk, without waiting
  // for it and without any promise: a file about to be renamed over a large
  // one is then not written out by the rename itself (on Linux, the rename
  // over an existing file flushes the new one's data first).
  virtual void startWriteBack() {}
  virtual Status close() = 0;
};

// The bytes of a whole file, read-only, for as long as this lives.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  virtual std::string_view bytes() const = 0;
};

// A MappedFile that holds a copy of the bytes.
class HeldFile final : public MappedFile {
 public:
  explicit HeldFile(std::string data) : data_(std::move(data)) {}
  std::string_view bytes() const override { return data_; }

 private:
  std::string data_;
};

// How a lock is held: shared with other shared holders, or by one alone.
enum class LockMode { kShared, kExclusive };

// A lock taken with the host's own locks; released when destroyed, and by the
// host when the process ends, however it ends.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// One mounted partition as the host lists it.
struct Partition {
  std::string device;
  std::string mountPoint;
  std::string fsType;
  std::vector<std::string> options;  // mount options such as "rw", "nosuid"
};

// A moment in the host's local time zone.
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
  int utcOffsetSeconds = 0;  // east of UTC is positive
  // The zone's abbreviation for that moment (such as CET or CEST); empty when
  // the host knows none.
  std::string zoneAbbreviation;
};

// Writes a text piece by piece through the function it is handed, so that a
// long text need not be held whole.
using TextWriter = std::function<void(const std::function<void(std::string_view)>& write)>;

struct ProcessSpec {
  std::string program;            // found on the search path
  std::vector<std::string> args;  // arguments after the program name
  // Writes the child's standard input, which is inherited when this is
  // unset. Pieces the child no longer reads (it ended early) are dropped.
  TextWriter stdinWriter;
  bool discardStderr = false;  // else inherited
  // When set, `program` is a command line for the host's shell (POSIX /bin/sh)
  // and `args` are passed to it as positional parameters.
  bool throughShell = false;
};

// The answer to an HTTP GET.
struct HttpResponse {
  int status = 0;    // the status of the final answer, after redirects
  std::string body;  // as much of its body as arrived
  // Set, with the cause's text, when the status arrived but the body could not
  // be read whole (the connection broke, or it was longer than allowed).
  std::optional<std::string> bodyError;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The host's implementation, alive for the whole process.
  static Platform& host();

  // ---- path rules of the host ----
  virtual PathStyle pathStyle() const = 0;
  char separator() const { return paths::separator(pathStyle()); }
  std::string join(std::string_view a, std::string_view b) const {
    return paths::join(pathStyle(), a, b);
  }
  std::string join(std::string_view a, std::string_view b, std::string_view c) const {
    return paths::join(pathStyle(), a, b, c);
  }
  std::string joinPrefix(std::string_view folder) const {
    return paths::joinPrefix(pathStyle(), folder);
  }
  std::string clean(std::string_view p) const { return paths::clean(pathStyle(), p); }
  std::string base(std::string_view p) const { return paths::base(pathStyle(), p); }
  std::string dir(std::string_view p) const { return paths::dir(pathStyle(), p); }
  bool isAbsolute(std::string_view p) const { return paths::isAbsolute(pathStyle(), p); }
  bool isSeparator(char c) const { return paths::isSeparator(pathStyle(), c); }
  bool isStrictlyInside(std::string_view folder, std::string_view child) const {
    return paths::isStrictlyInside(pathStyle(), folder, child);
  }
  std::string toSlash(std::string_view p) const { return paths::toSlash(pathStyle(), p); }

  // ---- process environment ----
  // The command-line words as UTF-8 (on Windows from the wide command line).
  virtual std::vector<std::string> commandLineWords(int argc, char** argv) = 0;
  // Called first thing by a command that will hold a large project in
  // memory: sets the process up for a large heap where the host needs that
  // done at start. The POSIX host may start the program once more, with the
  // same `argv`, and then never returns; the environment that children of
  // the restarted program see is still the user's.
  virtual void prepareForLargeHeap(char** argv) { (void)argv; }
  // The same for a mid-sized one, without starting again: the next `bytes`
  // the heap grows by are set up at once, in large pages where the host has
  // them.
  virtual void prepareForMidSizedHeap(size_t bytes) { (void)bytes; }
  virtual Result<std::string> homeFolder() = 0;
  virtual std::optional<std::string> getEnv(const std::string& name) = 0;
  virtual Result<std::string> currentFolder() = 0;
  virtual std::string tempFolder() = 0;
  // The user's folder for caches that can be rebuilt at any time: on POSIX
  // $XDG_CACHE_HOME, or ~/.cache when that is unset or not absolute; on
  // Windows %LOCALAPPDATA%. Fails when neither can be had.
  virtual Result<std::string> userCacheFolder() = 0;

  // ---- time ----
  // The one clock of the program (tests set it).
  virtual std::chrono::system_clock::time_point now() = 0;
  // Whole seconds since 1970-01-01 UTC.
  int64_t nowUnix() {
    return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  }
  // Nanoseconds since 1970-01-01 UTC, as file times are kept.
  int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
  }
  virtual LocalTime localTime(int64_t unixSeconds) = 0;

  // ---- console ----
  // True when the host itself shows colour support (on Windows: version 10.0
  // build 10586 or later). Always false on POSIX.
  virtual bool hostSupportsColour() = 0;
  // Switches on virtual-terminal processing of the console (Windows only).
  virtual void enableVirtualTerminal() = 0;
  // True when standard error goes to a terminal (a console on Windows).
  virtual bool stderrIsTerminal() = 0;
  // The same for standard output.
  virtual bool stdoutIsTerminal() = 0;
  virtual void writeStdout(std::string_view text) = 0;
  virtual void writeStderr(std::string_view text) = 0;

  // ---- file system ----
  // The coarsest step of file times on any file system a project may live
  // on (FAT keeps them to 2 seconds).
  static constexpr int64_t kCoarsestTimeStepNs = 2'000'000'000;
  // The step in which the file system holding `path` (whose state `info`
  // is) keeps its times, with the lag of the clock it takes them from: two
  // changes less than a step apart may leave the same times. The coarsest
  // step unless the host knows better.
  virtual int64_t timeStepNs(const std::string& path, const FileInfo& info) {
    (void)path;
    (void)info;
    return kCoarsestTimeStepNs;
  }
  virtual Result<FileInfo> stat(const std::string& path) = 0;   // follows links
  virtual Result<FileInfo> lstat(const std::string& path) = 0;  // does not
  // lstat of `count` entries of `folder`, each named by `nameAt(i)` (one
  // plain name), handed to `take(i, result)` in turn with lstat's own result
  // for the joined path. Where the host allows, the folder is found once
  // rather than the whole path again for every name.
  virtual void lstatEachIn(const std::string& folder, size_t count,
                           const std::function<std::string_view(size_t)>& nameAt,
                           const std::function<void(size_t, const Result<FileInfo>&)>& take) {
    const std::string prefix = joinPrefix(folder);
    std::string path;
    for (size_t i = 0; i < count; ++i) {
      path.assign(prefix).append(nameAt(i));
      take(i, lstat(path));
    }
  }
  // Entry names of a folder in byte order, without "." and "..".
  virtual Result<std::vector<std::string>> listFolder(const std::string& path) = 0;
  // The entries of a folder in byte order of their names, each examined as
  // lstat (or, with `followLinks`, stat) would examine it, with the same
  // error texts; one call per folder, cheaper than a look at each path.
  // On Windows fileId, volumeId and changedNs are filled only here (and not
  // for a link followed to what it leads to).
  virtual Result<std::vector<FolderEntry>> listFolderInfo(const std::string& path,
                                                          bool followLinks) = 0;
  // The same with links followed, but where the listing itself tells an
  // entry's kind (and it is not a link), only that kind is filled in and
  // `kindOnly` set: no entry is examined on its own. For a reader that needs
  // the rest of a few entries only.
  virtual Result<std::vector<FolderEntry>> listFolderKinds(const std::string& path) {
    return listFolderInfo(path, /*followLinks=*/true);
  }
  // listFolderInfo, or with `kindsWhereListed` listFolderKinds, an entry at a
  // time in the same order: `each` gets every entry, which lives for the call
  // only. For a folder of very many entries that a reader keeps in a form of
  // its own, so that the whole list of entries is never held.
  virtual Status visitFolderInfo(const std::string& path, bool followLinks, bool kindsWhereListed,
                                 const std::function<void(const FolderEntry&)>& each) {
    Result<std::vector<FolderEntry>> listed =
        kindsWhereListed ? listFolderKinds(path) : listFolderInfo(path, followLinks);
    if (!listed.ok()) return listed.status();
    for (const FolderEntry& e : *listed) each(e);
    return Status::Ok();
  }
  // Only a regular file (or a link to one) is opened for reading: anything
  // else (a folder, a named pipe, a device, a socket) fails with "open PATH:
  // not a regular file" (a folder with the host's own text), and a named
  // pipe never makes the call wait.
  virtual Result<std::string> readFile(const std::string& path) = 0;
  // The bytes of `path`, as readFile reads them, mapped into memory where the
  // host maps files and lets a mapped file be replaced by a rename (POSIX),
  // else read (a copy). Only for files that are never written in place, but
  // only ever replaced by renaming another over them (the caches): a mapped
  // file cut short by another program would fault when read.
  virtual Result<std::unique_ptr<MappedFile>> mapFile(const std::string& path) {
    Result<std::string> data = readFile(path);
    if (!data.ok()) return data.status();
    return std::unique_ptr<MappedFile>(std::make_unique<HeldFile>(std::move(*data)));
  }
  virtual Result<std::unique_ptr<ReadableFile>> openRead(const std::string& path) = 0;
  // Creates or truncates; `mode` applies when the file is created.
  virtual Result<std::unique_ptr<WritableFile>> openWrite(const std::string& path,
                                                          uint32_t mode) = 0;
  // Creates a file that must not exist yet.
  virtual Result<std::unique_ptr<WritableFile>> createNew(const std::string& path,
                                                          uint32_t mode) = 0;
  // Writes `data` as the whole file, created or truncated.
  Status writeFile(const std::string& path, std::string_view data, uint32_t mode) {
    auto f = openWrite(path, mode);
    if (!f.ok()) return f.status();
    Status s = (*f)->append(data);
    Status c = (*f)->close();
    return s.ok() ? c : s;
  }
  virtual Status makeFolders(const std::string& path, uint32_t mode) = 0;
  // Removes a file, a link or a whole folder tree; a missing path is no error.
  virtual Status removeAll(const std::string& path) = 0;
  // Removes a folder only when it is empty; fails otherwise.
  virtual Status removeEmptyFolder(const std::string& path) = 0;
  // Atomically replaces `to` by `from` (same folder).
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // Renames `from` to `to` (same folder) only when nothing stands at `to`:
  // false, with nothing moved, when something does. Never replaces.
  virtual Result<bool> renameIfFree(const std::string& from, const std::string& to) = 0;
  // Forces the contents of the given files onto the disk, in one batch where
  // the host allows it.
  virtual Status syncFiles(const std::vector<std::string>& paths) = 0;
  // The same for `count` files named one at a time by `pathAt`, so that a
  // long list of them is never held: by default in pieces of syncFiles.
  virtual Status syncFilesNamed(size_t count, const std::function<std::string(size_t)>& pathAt) {
    constexpr size_t kPiece = 1024;
    std::vector<std::string> piece;
    for (size_t i = 0; i < count; i += kPiece) {
      piece.clear();
      for (size_t j = i; j < count && j < i + kPiece; ++j) piece.push_back(pathAt(j));
      if (Status s = syncFiles(piece); !s.ok()) return s;
    }
    return Status::Ok();
  }
  // Forces a folder's entries (creations, renames) onto the disk.
  virtual Status syncFolder(const std::string& path) = 0;
  virtual Status setMode(const std::string& path, uint32_t mode) = 0;
  // The target text of a symbolic link, as stored in the link.
  virtual Result<std::string> readLink(const std::string& path) = 0;
  // The absolute path with every link resolved; the path must exist.
  virtual Result<std::string> realPath(const std::string& path) = 0;

  // The form of a path under which the host's file system tells names apart:
  // the path itself where letter case counts (POSIX), upper-cased where it
  // does not (Windows). Two paths name one file when their forms are equal.
  virtual std::string nameKey(std::string_view path) = 0;

  // ---- locks ----
  // Opens the lock file `path` (created empty when missing, never truncated,
  // never through a link) and locks it without waiting. nullptr when another
  // process holds a lock on it that conflicts with `mode`.
  virtual Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& path, LockMode mode) = 0;
  // Waits for `duration` on the host's own clock.
  virtual void pause(std::chrono::milliseconds duration) = 0;

  // ---- partitions ----
  // The partitions of physical devices: on Linux the mounts whose file system
  // is not marked nodev; on Windows the removable drives, with "rw" or "ro".
  virtual Result<std::vector<Partition>> listPartitions() = 0;

  // ---- child processes ----
  // Runs a program found on the search path and waits; returns its exit status.
  virtual Result<int> runProcess(const ProcessSpec& child) = 0;

  // ---- network ----
  // One GET of `url` (https or http) with the host's own client: redirects
  // followed, certificates checked as the host does by default, at most about
  // 10 seconds to connect. Fails, with the cause's text, when no answer
  // arrived; any answer is a success, whatever its status. A body longer than
  // `maxBody` bytes is a body error.
  virtual Result<HttpResponse> httpGet(const std::string& url, size_t maxBody) = 0;
};

}  // namespace tmbr
