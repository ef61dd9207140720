// The POSIX host: Linux and other Unix-like systems.
#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "base/name_order.h"
#include "platform/mount_table.h"
#include "platform/platform.h"
#include "platform/posix/http_curl.h"

extern char** environ;

namespace tmbr {
namespace {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) {
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  }
  return s;
}

Status errnoStatus(const std::string& op, const std::string& path, int err) {
  std::string text = op + " " + path + ": " + errnoText(err);
  if (err == ENOENT || err == ENOTDIR) return Status::NotFound(text);
  return Status::Failure(text);
}

FileInfo toInfo(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = FileKind::kFolder;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = FileKind::kSymlink;
  } else {
    info.kind = FileKind::kOther;
  }
  info.size = static_cast<uint64_t>(st.st_size);
  info.mode = static_cast<uint32_t>(st.st_mode);
  info.modifiedUnix = static_cast<int64_t>(st.st_mtime);
  constexpr int64_t kNsPerSecond = 1000000000;
  info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
  info.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec;
  info.fileId = static_cast<uint64_t>(st.st_ino);
  info.volumeId = static_cast<uint64_t>(st.st_dev);
  return info;
}

class PosixReadable final : public ReadableFile {
 public:
  PosixReadable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadable() override { ::close(fd_); }
  Result<size_t> read(char* buffer, size_t n) override {
    for (;;) {
      ssize_t r = ::read(fd_, buffer, n);
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return errnoStatus("read", path_, errno);
    }
  }
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t n) override {
    for (;;) {
      ssize_t r = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
      if (r >= 0) return static_cast<size_t>(r);
      if (errno != EINTR) return errnoStatus("read", path_, errno);
    }
  }

 private:
  int fd_;
  std::string path_;
};

class PosixWritable final : public WritableFile {
 public:
  PosixWritable(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritable() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status append(std::string_view data) override {
    while (!data.empty()) {
      ssize_t w = ::write(fd_, data.data(), data.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return errnoStatus("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(w));
    }
    return Status::Ok();
  }
  Status sync() override {
    if (::fsync(fd_) != 0) return errnoStatus("sync", path_, errno);
    return Status::Ok();
  }
  void startWriteBack() override {
#ifdef __linux__
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }
  Status close() override {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return errnoStatus("close", path_, errno);
    return Status::Ok();
  }

 private:
  int fd_;
  std::string path_;
};

// A file mapped into memory, read-only and private: pages already in the
// file system's cache are used as they are, where reading would copy them
// into memory that has to be cleared first.
class PosixMapped final : public MappedFile {
 public:
  PosixMapped(void* at, size_t size) : at_(at), size_(size) {}
  ~PosixMapped() override { ::munmap(at_, size_); }
  PosixMapped(const PosixMapped&) = delete;
  PosixMapped& operator=(const PosixMapped&) = delete;
  std::string_view bytes() const override { return {static_cast<const char*>(at_), size_}; }

 private:
  void* at_;
  size_t size_;
};

// Opens `path` for reading only when it is a regular file (or a link to one).
// The type is looked at before opening, so that a device is never opened, and
// again on the open file, so that a pipe put in its place meanwhile cannot
// make the open or a read wait (O_NONBLOCK). -1 with the Status on failure.
int openRegularForReading(const std::string& path, Status& failure) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    failure = Status::Failure("open " + path + ": not a regular file");
    return -1;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    failure = errnoStatus("open", path, errno);
    return -1;
  }
  if (::fstat(fd, &st) != 0) {
    failure = errnoStatus("stat", path, errno);
    ::close(fd);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    failure = errnoStatus("read", path, EISDIR);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    failure = Status::Failure("open " + path + ": not a regular file");
    ::close(fd);
    return -1;
  }
  return fd;
}

// A lock held through flock on an open lock file.
class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock

 private:
  int fd_;
};

// Finds a program on PATH the way the shell does; empty when there is none.
std::string findOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) {
    return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
  }
  const char* pathEnv = std::getenv("PATH");
  std::string dirs = pathEnv != nullptr ? pathEnv : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string d = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (d.empty()) d = ".";
    std::string candidate = d + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

// Opens `path` and forces it (or its file system) onto the disk with `how`.
Status flush(const std::string& path, int openFlags, int (*how)(int)) {
  int fd = ::open(path.c_str(), openFlags | O_CLOEXEC);
  if (fd < 0) return errnoStatus("open", path, errno);
  int r = how(fd);
  int err = errno;
  ::close(fd);
  if (r != 0) return errnoStatus("sync", path, err);
  return Status::Ok();
}

// How glibc's malloc serves this program's few large lists:
// - One pool of memory for all threads. With a pool per thread (glibc's
//   default), what a helper thread frees (a listing, a save point's side)
//   stays in its pool and cannot serve the main thread's later work: a
//   second save of 120,000 files peaked at 124 MB instead of 97 MB. The
//   threads allocate little while they work, so sharing one pool costs
//   them no time.
// - Blocks of 4 MiB and more always mapped on their own, so that a large
//   list goes back to the system when it is let go. By default the bound
//   rises to the size of each such block freed, after which large lists
//   come from the pool and what they leave behind stays counted: a second
//   save of 120,000 files peaked at 66-67 MB instead of 57-58 MB, with no
//   command slower (and fewer page faults on 50,000 files).
void setUpMemoryPool() {
#ifdef __GLIBC__
  (void)::mallopt(M_ARENA_MAX, 1);
  (void)::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
}

#if defined(__GLIBC__) && defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
// Large pages for the heap. A command that holds a large project in memory
// spent a fifth to two fifths of its time in page faults, one for every 4 KiB
// its heap grew by (vofc of two 50,000-file save points: 5,900 faults). glibc
// backs its heap with the kernel's 2 MiB pages only when told so at start,
// through GLIBC_TUNABLES, so the program starts itself once more with that
// set, unless the user set tunables of their own. The restarted program takes
// both variables out of its environment again, before anything else, so that
// children (the pager, the editor) see the user's own. A restart that fails
// goes on as it is. The heap still gives memory back as before: the peak of
// iw on 120,000 files rose by 1-2 MB only (59-60 MB).
constexpr const char* kTunables = "GLIBC_TUNABLES";
constexpr const char* kLargeHeap = "glibc.malloc.hugetlb=1";
constexpr const char* kRestarted = "TAMBERLOCK_RESTARTED_FOR_LARGE_HEAP";

// Whether this is the restarted program (its marker is gone by then).
bool restarted = false;

void restartForLargeHeap(char** argv) {
  if (restarted || std::getenv(kTunables) != nullptr || std::getenv(kRestarted) != nullptr) return;
  if (::setenv(kTunables, kLargeHeap, 1) == 0 && ::setenv(kRestarted, "1", 1) == 0) {
    ::execv("/proc/self/exe", argv);
  }
  ::unsetenv(kTunables);
  ::unsetenv(kRestarted);
}

// Without a restart: the heap grown by `bytes` at once (its top pad), the
// growth marked for large pages, and the pad kept, so that the heap grows in
// such steps from then on. Only the first step is in large pages; the pad
// kept at the top when memory is given back is why this is not done for the
// largest projects, whose peak must stay low (restartForLargeHeap).
void growHeapInLargePages(size_t bytes) {
  if (restarted || bytes > static_cast<size_t>(INT_MAX)) return;
  (void)::mallopt(M_TOP_PAD, static_cast<int>(bytes));
  constexpr size_t kFirst = size_t{1} << 20;  // below the size mapped on its own
  void* first = ::malloc(kFirst);
  if (first == nullptr) return;
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(first) & ~(page - 1);
  ::free(first);
  const uintptr_t to = reinterpret_cast<uintptr_t>(::sbrk(0));
  // Only what lies in the heap the block came from (a heap that could not
  // grow in place is made of mappings of its own, which this leaves alone).
  if (from < to && to - from <= bytes + 2 * kFirst) {
    (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

// In the restarted program: the environment as the user gave it.
void forgetRestart() {
  if (std::getenv(kRestarted) == nullptr) return;
  restarted = true;
  const char* tunables = std::getenv(kTunables);
  if (tunables != nullptr && std::strcmp(tunables, kLargeHeap) == 0) ::unsetenv(kTunables);
  ::unsetenv(kRestarted);
}
#else
void restartForLargeHeap(char** /*argv*/) {}
void growHeapInLargePages(size_t /*bytes*/) {}
void forgetRestart() {}
#endif

#ifdef __linux__
// From this many files on, one flush of the whole file system (syncfs)
// replaces a flush of each.
constexpr size_t kFilesWorthAFileSystemFlush = 17;
#endif

class PosixPlatform final : public Platform {
 public:
  PosixPlatform() {
    // A pager that quits before reading all of its input must not kill us.
    ::signal(SIGPIPE, SIG_IGN);
    setUpMemoryPool();
    forgetRestart();
  }

  PathStyle pathStyle() const override { return PathStyle::kPosix; }

  std::vector<std::string> commandLineWords(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }

  void prepareForLargeHeap(char** argv) override { restartForLargeHeap(argv); }
  void prepareForMidSizedHeap(size_t bytes) override { growHeapInLargePages(bytes); }

  Result<std::string> homeFolder() override {
    const char* h = std::getenv("HOME");
    if (h == nullptr || *h == '\0') return Status::Failure("$HOME is not defined");
    return std::string(h);
  }

  std::optional<std::string> getEnv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  Result<std::string> currentFolder() override {
    std::string buf(4096, '\0');
    for (;;) {
      if (::getcwd(buf.data(), buf.size()) != nullptr) {
        buf.resize(std::strlen(buf.c_str()));
        return buf;
      }
      if (errno != ERANGE) return errnoStatus("getcwd", ".", errno);
      buf.resize(buf.size() * 2);
    }
  }

  std::string tempFolder() override {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && *t != '\0') return t;
    return "/tmp";
  }

  Result<std::string> userCacheFolder() override {
    const char* x = std::getenv("XDG_CACHE_HOME");
    if (x != nullptr && x[0] == '/') return std::string(x);
    Result<std::string> home = homeFolder();
    if (!home.ok()) return home.status();
    return paths::join(PathStyle::kPosix, *home, ".cache");
  }

  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

  LocalTime localTime(int64_t unixSeconds) override {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm tm {};
    LocalTime out;
    ::tzset();
    if (::localtime_r(&t, &tm) == nullptr) return out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.utcOffsetSeconds = static_cast<int>(tm.tm_gmtoff);
    if (tm.tm_zone != nullptr) out.zoneAbbreviation = tm.tm_zone;
    return out;
  }

  bool hostSupportsColour() override { return false; }
  bool stderrIsTerminal() override { return ::isatty(STDERR_FILENO) == 1; }
  bool stdoutIsTerminal() override { return ::isatty(STDOUT_FILENO) == 1; }
  void enableVirtualTerminal() override {}

  void writeStdout(std::string_view text) override { writeAll(STDOUT_FILENO, text); }
  void writeStderr(std::string_view text) override { writeAll(STDERR_FILENO, text); }

#ifdef __linux__
  int64_t timeStepNs(const std::string& path, const FileInfo& info) override {
    // File systems known to keep times in nanoseconds. ext2 and ext3 share
    // ext4's number, and ext4 with small inodes keeps whole seconds: times
    // without a fraction of a second are taken for such a one.
    constexpr int64_t kSecond = 1'000'000'000;
    if (info.modifiedNs % kSecond == 0 || info.changedNs % kSecond == 0) {
      return kCoarsestTimeStepNs;
    }
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) return kCoarsestTimeStepNs;
    constexpr unsigned long kExt = 0xEF53;
    constexpr unsigned long kXfs = 0x58465342;
    constexpr unsigned long kBtrfs = 0x9123683E;
    constexpr unsigned long kTmpfs = 0x01021994;
    const auto type = static_cast<unsigned long>(fs.f_type);
    if (type != kExt && type != kXfs && type != kBtrfs && type != kTmpfs) {
      return kCoarsestTimeStepNs;
    }
    // Their times come from the kernel's coarse clock, up to a tick behind
    // the clock the program reads: ten ticks, at least 100 ms, to be sure.
    int64_t tick = 10'000'000;
    if (struct timespec res{}; ::clock_getres(CLOCK_REALTIME_COARSE, &res) == 0) {
      tick = std::max<int64_t>(tick, static_cast<int64_t>(res.tv_sec) * kSecond + res.tv_nsec);
    }
    return std::min(kCoarsestTimeStepNs, 10 * tick);
  }
#endif

  Result<FileInfo> stat(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errnoStatus("stat", path, errno);
    return toInfo(st);
  }

  Result<FileInfo> lstat(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errnoStatus("lstat", path, errno);
    return toInfo(st);
  }

  void lstatEachIn(const std::string& folder, size_t count,
                   const std::function<std::string_view(size_t)>& nameAt,
                   const std::function<void(size_t, const Result<FileInfo>&)>& take) override {
    // A folder that may be searched but not read can still be opened only
    // to look things up in it, where the host has that kind of opening.
#ifdef O_PATH
    const int dirFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
    if (dirFd < 0) {  // each path then tells its own error
      Platform::lstatEachIn(folder, count, nameAt, take);
      return;
    }
    std::string name;
    for (size_t i = 0; i < count; ++i) {
      name.assign(nameAt(i));
      struct stat st {};
      if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        take(i, toInfo(st));
      } else {
        take(i, errnoStatus("lstat", paths::join(PathStyle::kPosix, folder, name), errno));
      }
    }
    ::close(dirFd);
  }

  Result<std::vector<std::string>> listFolder(const std::string& path) override {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errnoStatus("open", path, errno);
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    int err = errno;
    ::closedir(d);
    if (err != 0) return errnoStatus("readdir", path, err);
    sortByName(names, [](const std::string& n) -> const std::string& { return n; });
    return names;
  }

  Result<std::vector<FolderEntry>> listFolderInfo(const std::string& path,
                                                  bool followLinks) override {
    return listFolderExamined(path, followLinks, /*kindsWhereListed=*/false);
  }

  Result<std::vector<FolderEntry>> listFolderKinds(const std::string& path) override {
    return listFolderExamined(path, /*followLinks=*/true, /*kindsWhereListed=*/true);
  }

  Result<std::vector<FolderEntry>> listFolderExamined(const std::string& path, bool followLinks,
                                                      bool kindsWhereListed) {
    std::vector<FolderEntry> entries;
    Status listed = examineFolder(
        path, followLinks, kindsWhereListed, [&](size_t count) { entries.reserve(count); },
        [&](FolderEntry& e) { entries.push_back(std::move(e)); });
    if (!listed.ok()) return listed;
    return entries;
  }

  Status visitFolderInfo(const std::string& path, bool followLinks, bool kindsWhereListed,
                         const std::function<void(const FolderEntry&)>& each) override {
    return examineFolder(
        path, followLinks, kindsWhereListed, [](size_t) {}, [&](FolderEntry& e) { each(e); });
  }

  // Lists the folder, tells `expect` how many entries there are, then hands
  // each entry to `take` in name order; `take` may move out of it.
  template <typename Expect, typename Take>
  Status examineFolder(const std::string& path, bool followLinks, bool kindsWhereListed,
                       Expect&& expect, Take&& take) {
    // Opened as a listing at once (a folder opened first and then made a
    // listing costs two more calls, to check and mark the open folder).
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errnoStatus("open", path, errno);
    const int dirFd = ::dirfd(d);
    // The names first, with the kind where the listing tells it, then each
    // entry in name order: a folder of many files grows a list of names (a
    // fifth of an entry's size) rather than the entries themselves.
    struct Listed {
      std::string name;
      unsigned char type;
      ino_t number;
    };
    std::vector<Listed> listed;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") {
        listed.push_back(Listed{std::move(name), e->d_type, e->d_ino});
      }
      errno = 0;
    }
    int err = errno;
    if (err != 0) {
      ::closedir(d);
      return errnoStatus("readdir", path, err);
    }
    sortByName(listed, [](const Listed& l) -> const std::string& { return l.name; });
    // Each entry examined relative to the open folder: the kernel resolves
    // one name, not the whole path again.
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    expect(listed.size());
    FolderEntry entry;
    for (Listed& l : listed) {
      entry.name = std::move(l.name);
      entry.error = Status::Ok();
      entry.info = FileInfo{};
      entry.kindOnly = kindsWhereListed && (l.type == DT_REG || l.type == DT_DIR);
      if (entry.kindOnly) {
        entry.info.kind = l.type == DT_DIR ? FileKind::kFolder : FileKind::kRegular;
        entry.info.fileId = static_cast<uint64_t>(l.number);
      } else if (struct stat st{}; ::fstatat(dirFd, entry.name.c_str(), &st, flags) == 0) {
        entry.info = toInfo(st);
      } else {
        entry.error = errnoStatus(followLinks ? "stat" : "lstat",
                                  paths::join(PathStyle::kPosix, path, entry.name), errno);
      }
      take(entry);
    }
    ::closedir(d);
    return Status::Ok();
  }

  Result<std::string> readFile(const std::string& path) override {
    Status refused;
    int fd = openRegularForReading(path, refused);
    if (fd < 0) return refused;
    std::string data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buf[kReadChunkBytes];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r == 0) break;
      if (r < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return errnoStatus("read", path, err);
      }
      data.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    return data;
  }

  Result<std::unique_ptr<MappedFile>> mapFile(const std::string& path) override {
    Status refused;
    const int fd = openRegularForReading(path, refused);
    if (fd < 0) return refused;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      ::close(fd);
      return errnoStatus("stat", path, err);
    }
    const auto size = static_cast<size_t>(st.st_size);
    void* at = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    // An empty file has nothing to map; a file that cannot be mapped is read.
    if (at == MAP_FAILED) return Platform::mapFile(path);
    return std::unique_ptr<MappedFile>(std::make_unique<PosixMapped>(at, size));
  }

  Result<std::unique_ptr<ReadableFile>> openRead(const std::string& path) override {
    Status refused;
    int fd = openRegularForReading(path, refused);
    if (fd < 0) return refused;
    return std::unique_ptr<ReadableFile>(new PosixReadable(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> openWrite(const std::string& path, uint32_t mode) override {
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return errnoStatus("open", path, errno);
    return std::unique_ptr<WritableFile>(new PosixWritable(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path, uint32_t mode) override {
    int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return errnoStatus("open", path, errno);
    return std::unique_ptr<WritableFile>(new PosixWritable(fd, path));
  }

  Status makeFolders(const std::string& path, uint32_t mode) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return Status::Ok();
      return errnoStatus("mkdir", path, ENOTDIR);
    }
    std::string parent = dir(path);
    if (parent != path && !parent.empty()) {
      Status s = makeFolders(parent, mode);
      if (!s.ok()) return s;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
      int err = errno;
      if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return Status::Ok();
      }
      return errnoStatus("mkdir", path, err);
    }
    return Status::Ok();
  }

  Status removeAll(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return Status::Ok();
      return errnoStatus("lstat", path, errno);
    }
    if (S_ISDIR(st.st_mode)) {
      auto names = listFolder(path);
      Status first = Status::Ok();
      if (names.ok()) {
        for (const std::string& n : *names) {
          Status s = removeAll(path + "/" + n);
          if (!s.ok() && first.ok()) first = s;
        }
      } else {
        first = names.status();
      }
      if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        return first.ok() ? errnoStatus("rmdir", path, errno) : first;
      }
      return first;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errnoStatus("unlink", path, errno);
    return Status::Ok();
  }

  Status removeEmptyFolder(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return errnoStatus("rmdir", path, errno);
    return Status::Ok();
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoStatus("rename", from, errno);
    return Status::Ok();
  }

  Result<bool> renameIfFree(const std::string& from, const std::string& to) override {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
      return errnoStatus("rename", from, errno);
    }
#endif
    // A file system without a no-replace rename: a hard link fails when the
    // name is taken; the temporary name then goes.
    if (::link(from.c_str(), to.c_str()) == 0) {
      (void)::unlink(from.c_str());
      return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) {
      return errnoStatus("rename", from, errno);
    }
    // Nor hard links (FAT, say): look, then rename. Another copy of the
    // program cannot come between, since writers hold the project's lock.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (errno != ENOENT) return errnoStatus("lstat", to, errno);
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoStatus("rename", from, errno);
    return true;
  }

  Status syncFiles(const std::vector<std::string>& paths) override {
    if (paths.empty()) return Status::Ok();
#ifdef __linux__
    // For many files, one flush of the whole file system costs about as much
    // as flushing one file, and covers every file written before it.
    if (paths.size() >= kFilesWorthAFileSystemFlush) {
      return flush(paths.front(), O_RDONLY, ::syncfs);
    }
#endif
    for (const std::string& p : paths) {
      if (Status s = flush(p, O_RDONLY, ::fsync); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Status syncFilesNamed(size_t count, const std::function<std::string(size_t)>& pathAt) override {
#ifdef __linux__
    // One flush of the file system covers them all (see syncFiles).
    if (count >= kFilesWorthAFileSystemFlush) return flush(pathAt(0), O_RDONLY, ::syncfs);
#endif
    for (size_t i = 0; i < count; ++i) {
      if (Status s = flush(pathAt(i), O_RDONLY, ::fsync); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Status syncFolder(const std::string& path) override {
    return flush(path, O_RDONLY | O_DIRECTORY, ::fsync);
  }

  Status setMode(const std::string& path, uint32_t mode) override {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
      return errnoStatus("chmod", path, errno);
    }
    return Status::Ok();
  }

  Result<std::string> readLink(const std::string& path) override {
    std::string buf(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
      if (n < 0) return errnoStatus("readlink", path, errno);
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      buf.resize(buf.size() * 2);
    }
  }

  Result<std::string> realPath(const std::string& path) override {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return errnoStatus("realpath", path, errno);
    std::string out = r;
    std::free(r);
    return out;
  }

  std::string nameKey(std::string_view path) override {
    return std::string(path);
  }

  Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& path, LockMode mode) override {
    const int common = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | common, 0666);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      fd = ::open(path.c_str(), O_RDONLY | common);  // a lock needs no write access
    }
    if (fd < 0) return errnoStatus("open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::Failure("open " + path + ": not a regular file");
    }
    const int how = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
      if (::flock(fd, how) == 0) return std::unique_ptr<FileLock>(new PosixFileLock(fd));
      const int err = errno;
      if (err == EINTR) continue;
      ::close(fd);
      if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
      return errnoStatus("lock", path, err);
    }
  }

  void pause(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }

  Result<std::vector<Partition>> listPartitions() override {
    Result<std::string> filesystems = readFile("/proc/filesystems");
    if (!filesystems.ok()) return filesystems.status();
    Result<std::string> mounts = readFile("/proc/self/mounts");
    if (!mounts.ok()) mounts = readFile("/proc/mounts");
    if (!mounts.ok()) return mounts.status();
    return parseMountTable(*mounts, *filesystems);
  }

  Result<int> runProcess(const ProcessSpec& child) override {
    std::vector<std::string> argv;
    std::string exe;
    if (child.throughShell) {
      exe = "/bin/sh";
      argv = {"/bin/sh", "-c", child.program + " \"$@\"", child.program};
    } else {
      exe = findOnPath(child.program);
      if (exe.empty()) {
        return Status::Failure("exec: \"" + child.program +
                               "\": executable file not found in $PATH");
      }
      argv = {child.program};
    }
    argv.insert(argv.end(), child.args.begin(), child.args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (child.stdinWriter) {
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return errnoStatus("pipe", child.program, errno);
      }
      posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    }
    if (child.discardStderr) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (child.stdinWriter) ::close(pipeFds[0]);
    if (rc != 0) {
      if (child.stdinWriter) ::close(pipeFds[1]);
      return errnoStatus("posix_spawn", exe, rc);
    }
    if (child.stdinWriter) {
      // A child that stops reading early gives EPIPE; that is not our failure.
      const int fd = pipeFds[1];
      child.stdinWriter([fd](std::string_view piece) { writeAll(fd, piece); });
      ::close(fd);
    }
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) return errnoStatus("wait", exe, errno);
    }
    if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) {
      return Status::Failure(std::string("signal: ") + strsignal(WTERMSIG(wstatus)));
    }
    return -1;
  }

  Result<HttpResponse> httpGet(const std::string& url, size_t maxBody) override {
    return curlGet(url, maxBody);
  }

 private:
  static void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
      ssize_t w = ::write(fd, text.data(), text.size());
      if (w < 0) {
        if (errno == EINTR) continue;
        return;
      }
      text.remove_prefix(static_cast<size_t>(w));
    }
  }
};

}  // namespace

Platform& Platform::host() {
  static PosixPlatform instance;
  return instance;
}

}  // namespace tmbr
