// The Windows side of the platform layer, run as a Windows program (under
// Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/win_fs.h"
#include "platform/windows/win_handle.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_time.h"

namespace tmbr {
namespace {

class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform& os = Platform::host();
    dir_ = os.join(os.tempFolder(), "tmbr-unit-" + std::to_string(GetCurrentProcessId()));
    ASSERT_TRUE(os.makeFolders(dir_, 0777).ok());
  }
  void TearDown() override { (void)Platform::host().removeAll(dir_); }
  std::string path(std::string_view name) const { return Platform::host().join(dir_, name); }
  std::string dir_;
};

TEST_F(WindowsPlatformTest, HostRules) {
  Platform& os = Platform::host();
  EXPECT_EQ(os.pathStyle(), PathStyle::kWindows);
  EXPECT_EQ(os.join("C:\\src", "/app/a.c"), "C:\\src\\app\\a.c");
  const std::string temp = os.tempFolder();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(temp.size() == 3 || temp.back() != '\\') << temp;
}

TEST_F(WindowsPlatformTest, HomeIsUserProfile) {
  Platform& os = Platform::host();
  auto saved = os.getEnv("USERPROFILE");
  SetEnvironmentVariableW(L"USERPROFILE", L"D:\\Users\\\u00e5sa");
  auto home = os.homeFolder();
  ASSERT_TRUE(home.ok());
  EXPECT_EQ(*home, "D:\\Users\\\xc3\xa5sa");
  SetEnvironmentVariableW(L"USERPROFILE", nullptr);
  auto none = os.homeFolder();
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.status().message(), "%userprofile% is not defined");
  // Set but empty differs from unset for every other variable.
  SetEnvironmentVariableW(L"TMBR_EMPTY_VAR", L"");
  EXPECT_EQ(os.getEnv("TMBR_EMPTY_VAR"), std::optional<std::string>(""));
  EXPECT_EQ(os.getEnv("TMBR_SURELY_UNSET_VAR"), std::nullopt);
  if (saved) SetEnvironmentVariableW(L"USERPROFILE", win::widen(*saved).c_str());
}

TEST_F(WindowsPlatformTest, FilesWithNonAsciiNamesListInByteOrder) {
  Platform& os = Platform::host();
  // The system lists case-insensitively (a, b, Z); byte order puts Z first.
  const char* names[] = {"b.txt", "Z.txt", "\xc3\xa9t\xc3\xa9.txt", "a.txt", "\xe6\x97\xa5.txt"};
  for (const char* n : names) {
    ASSERT_TRUE(os.writeFile(path(n), n, 0777).ok()) << n;
  }
  ASSERT_TRUE(os.makeFolders(path("sub"), 0777).ok());
  auto listed = os.listFolder(dir_);
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  const std::vector<std::string> expected = {
      "Z.txt", "a.txt", "b.txt", "sub", "\xc3\xa9t\xc3\xa9.txt", "\xe6\x97\xa5.txt"};
  EXPECT_EQ(*listed, expected);
  auto back = os.readFile(path("\xe6\x97\xa5.txt"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, "\xe6\x97\xa5.txt");
}

TEST_F(WindowsPlatformTest, MetadataAndNotFound) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("f"), "12345", 0777).ok());
  auto f = os.stat(path("f"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->kind, FileKind::kRegular);
  EXPECT_EQ(f->size, 5u);
  EXPECT_GT(f->modifiedUnix, 1500000000);
  auto d = os.lstat(dir_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->kind, FileKind::kFolder);
  for (const std::string& missing : {path("nope"), path("nope\\deeper"), std::string()}) {
    auto m = os.stat(missing);
    ASSERT_FALSE(m.ok());
    EXPECT_TRUE(m.status().isNotFound()) << missing << ": " << m.status().message();
  }
  auto empty = os.listFolder(path("nope"));
  EXPECT_FALSE(empty.ok());
}

// A handle kind that only records what was closed; 13 refuses to close.
struct RecordedKind {
  using Type = int;
  static std::vector<int>& closed() {
    static std::vector<int> list;
    return list;
  }
  static Type none() { return -1; }
  static bool valid(Type h) { return h >= 0; }
  static bool close(Type h) {
    closed().push_back(h);
    return h != 13;
  }
};
using RecordedHandle = win::ScopedHandle<RecordedKind>;

TEST(WindowsHandles, EachHandleIsClosedOnceWhateverWayItLeaves) {
  std::vector<int>& closed = RecordedKind::closed();
  closed.clear();
  { RecordedHandle nothing; }
  { RecordedHandle failed(-1); }
  EXPECT_TRUE(closed.empty());
  { RecordedHandle h(1); }
  EXPECT_EQ(closed, std::vector<int>{1});

  closed.clear();
  {
    RecordedHandle a(2);
    RecordedHandle b(std::move(a));  // only b closes
    RecordedHandle c(3);
    c = std::move(b);  // 3 goes now, 2 with c
    EXPECT_EQ(closed, std::vector<int>{3});
    EXPECT_FALSE(a);
    EXPECT_EQ(c.get(), 2);
    c.reset(4);
    EXPECT_EQ(closed, (std::vector<int>{3, 2}));
    RecordedHandle kept(5);
    EXPECT_EQ(kept.release(), 5);  // given away, never closed here
  }
  EXPECT_EQ(closed, (std::vector<int>{3, 2, 4}));

  // close() tells the caller what the system said, and the end of the scope
  // does not close again.
  closed.clear();
  {
    RecordedHandle good(6);
    RecordedHandle bad(13);
    RecordedHandle empty;
    EXPECT_TRUE(good.close());
    EXPECT_FALSE(bad.close());
    EXPECT_TRUE(empty.close());
    EXPECT_FALSE(good);
  }
  EXPECT_EQ(closed, (std::vector<int>{6, 13}));
}

// True when nothing else holds `path` open for its data: an open that shares
// nothing fails while another handle with read or write access is open.
bool openAlone(const std::string& path) {
  const win::UniqueHandle h(CreateFileW(win::widen(path).c_str(), GENERIC_READ, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(h);
}

TEST_F(WindowsPlatformTest, NoCallLeavesAFileOrFolderOpen) {
  Platform& os = Platform::host();
  const std::string file = path("f");
  ASSERT_TRUE(os.writeFile(file, "data", 0666).ok());
  {
    // The check itself sees a handle that is still open.
    auto open = os.openRead(file);
    ASSERT_TRUE(open.ok());
    ASSERT_FALSE(openAlone(file));
  }
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string path;
  };
  const Case cases[] = {
      {"readFile", [&] { EXPECT_EQ(*os.readFile(file), "data"); }, file},
      {"openRead, read, dropped",
       [&] {
         auto r = os.openRead(file);
         ASSERT_TRUE(r.ok());
         char buf[8];
         EXPECT_EQ(*(*r)->read(buf, sizeof buf), 4u);
       },
       file},
      {"openWrite, closed",
       [&] {
         auto w = os.openWrite(file, 0666);
         ASSERT_TRUE(w.ok());
         EXPECT_TRUE((*w)->append("data").ok());
         EXPECT_TRUE((*w)->close().ok());
       },
       file},
      {"openWrite, dropped unclosed",
       [&] {
         auto w = os.openWrite(file, 0666);
         ASSERT_TRUE(w.ok());
         EXPECT_TRUE((*w)->append("data").ok());
       },
       file},
      {"syncFiles", [&] { EXPECT_TRUE(os.syncFiles({file}).ok()); }, file},
      {"listFolder", [&] { EXPECT_EQ(*os.listFolder(dir_), std::vector<std::string>{"f"}); }, dir_},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_TRUE(openAlone(c.path)) << c.what << " left " << c.path << " open";
  }
}

TEST(WindowsTime, FileTimesAndUnixSeconds) {
  // The epoch as the system itself converts it, not as our constant says.
  SYSTEMTIME epoch{};
  epoch.wYear = 1970;
  epoch.wMonth = 1;
  epoch.wDay = 1;
  FILETIME epochFile{};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &epochFile));
  EXPECT_EQ(win::fileTimeTicks(epochFile), win::kUnixEpochFileTimeTicks);

  auto fileTime = [](int64_t ticks) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                    static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  };
  constexpr int64_t kSecond = win::kFileTimeTicksPerSecond;
  const struct {
    int64_t ticks;
    int64_t unixSeconds;
  } cases[] = {
      {win::kUnixEpochFileTimeTicks, 0},
      {win::kUnixEpochFileTimeTicks + kSecond * 3 / 2, 1},              // toward 1970
      {win::kUnixEpochFileTimeTicks - kSecond * 3 / 2, -1},             // toward 1970
      {win::kUnixEpochFileTimeTicks + 946684800 * kSecond, 946684800},  // 2000-01-01
      {0, -11644473600},                                                // 1601-01-01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::fileTimeToUnixSeconds(fileTime(c.ticks)), c.unixSeconds) << c.ticks;
  }
  EXPECT_EQ(win::unixSecondsToFileTimeTicks(946684800),
            win::kUnixEpochFileTimeTicks + 946684800 * kSecond);

  // The host's clock and a file's time stamp go through the same conversion.
  Platform& os = Platform::host();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = os.nowUnix();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
  const LocalTime local = os.localTime(946684800);
  const int64_t localSeconds = (local.hour * 60 + local.minute) * 60 + local.second;
  // 2000-01-01 00:00 UTC is 1999-12-31 or 2000-01-01 in any zone.
  const int64_t dayStart = local.day == 1 ? 0 : -86400;
  EXPECT_EQ(dayStart + localSeconds - local.utcOffsetSeconds, 0)
      << local.year << "-" << local.month << "-" << local.day << " offset "
      << local.utcOffsetSeconds;
}

TEST_F(WindowsPlatformTest, FileTimeStampsInUnixSeconds) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("dated"), "x", 0666).ok());
  {
    const win::UniqueHandle h(CreateFileW(win::widen(path("dated")).c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    const int64_t ticks = win::unixSecondsToFileTimeTicks(1234567890) + 5000000;  // + 0.5 s
    const FILETIME written{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                           static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    ASSERT_TRUE(SetFileTime(h.get(), nullptr, nullptr, &written));
  }
  auto info = os.stat(path("dated"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->modifiedUnix, 1234567890);
}

TEST_F(WindowsPlatformTest, ReadOnlyFilesAreWrittenAndRemoved) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.makeFolders(path("ro\\inner"), 0777).ok());
  ASSERT_TRUE(os.writeFile(path("ro\\inner\\x"), "x", 0444).ok());
  auto info = os.stat(path("ro\\inner\\x"));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mode & 0200, 0u);
  ASSERT_TRUE(os.setMode(path("ro\\inner\\x"), 0666).ok());
  EXPECT_NE(os.stat(path("ro\\inner\\x"))->mode & 0200, 0u);
  ASSERT_TRUE(os.setMode(path("ro\\inner\\x"), 0444).ok());
  EXPECT_TRUE(os.removeAll(path("ro")).ok());
  EXPECT_TRUE(os.stat(path("ro")).status().isNotFound());
  EXPECT_TRUE(os.removeAll(path("ro")).ok());  // missing is no error
}

TEST_F(WindowsPlatformTest, LongPathsWork) {
  Platform& os = Platform::host();
  std::string deep = dir_;
  for (int i = 0; i < 12; ++i) deep = os.join(deep, std::string(30, static_cast<char>('a' + i)));
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(os.makeFolders(deep, 0777).ok());
  const std::string file = os.join(deep, "f.txt");
  ASSERT_TRUE(os.writeFile(file, "deep", 0777).ok());
  auto back = os.readFile(file);
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(*back, "deep");
  auto listed = os.listFolder(deep);
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(*listed, std::vector<std::string>{"f.txt"});
  const std::string renamed = os.join(deep, "g.txt");
  ASSERT_TRUE(os.rename(file, renamed).ok());
  EXPECT_TRUE(os.stat(renamed).ok());
  EXPECT_TRUE(os.removeAll(os.join(dir_, std::string(30, 'a'))).ok());
  EXPECT_TRUE(os.stat(deep).status().isNotFound());
}

// Holds a file open without sharing for a while, as a virus scanner does.
class Holder {
 public:
  Holder(const std::string& file, std::chrono::milliseconds howLong) {
    h_ = CreateFileW(win::widen(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    thread_ = std::thread([this, howLong] {
      std::this_thread::sleep_for(howLong);
      CloseHandle(h_);
    });
  }
  ~Holder() { thread_.join(); }
  bool held() const { return h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
  std::thread thread_;
};

TEST_F(WindowsPlatformTest, RenameIntoPlaceWaitsForABriefHolder) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("new"), "new", 0777).ok());
  ASSERT_TRUE(os.writeFile(path("target"), "old", 0777).ok());
  {
    Holder holder(path("target"), std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.held());
    Status s = os.rename(path("new"), path("target"));
    EXPECT_TRUE(s.ok()) << s.message();
  }
  EXPECT_EQ(*os.readFile(path("target")), "new");

  // Without a budget the holder wins, and the failure says so.
  ASSERT_TRUE(os.writeFile(path("new"), "newer", 0777).ok());
  {
    Holder holder(path("target"), std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.held());
    Status s = win::renameReplacing(path("new"), path("target"), 0);
    EXPECT_FALSE(s.ok());
  }
  EXPECT_EQ(*os.readFile(path("target")), "new");
}

TEST(WindowsProcess, QuotingRoundTrips) {
  const std::wstring words[] = {L"plain",     L"",
                                L"two words", L"quote\"inside",
                                L"trail\\",   L"back\\\\\"slash",
                                L"tab\there", L"C:\\Program Files\\x\\"};
  std::wstring line = L"prog";
  for (const std::wstring& w : words) line += L" " + win::quoteArgument(w);
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, 1 + static_cast<int>(std::size(words)));
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(argv[i + 1], words[i]);
  LocalFree(argv);
}

TEST(WindowsProcess, ProgramsAreFoundOnPathOnly) {
  Platform& os = Platform::host();
  const std::string cmd = win::findProgram("cmd");
  ASSERT_FALSE(cmd.empty());
  EXPECT_EQ(CharLowerW(win::widen(os.base(cmd)).data()), std::wstring(L"cmd.exe"));
  EXPECT_TRUE(win::findProgram("tmbr-no-such-program").empty());

  ProcessSpec missing;
  missing.program = "tmbr-no-such-program";
  auto r = os.runProcess(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "exec: \"tmbr-no-such-program\": executable file not found in %PATH%");
}

TEST(WindowsProcess, ExitStatusAndStdinText) {
  Platform& os = Platform::host();
  ProcessSpec child;
  child.program = "cmd";
  child.args = {"/d", "/c", "exit 7"};
  auto r = os.runProcess(child);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(*r, 7);

  // A child fed a text that it never reads ends all the same.
  child.args = {"/d", "/c", "exit 0"};
  child.stdinWriter = [](const std::function<void(std::string_view)>& write) {
    const std::string piece(64 << 10, 'x');
    for (int i = 0; i < 16; ++i) write(piece);
  };
  child.discardStderr = true;
  r = os.runProcess(child);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(*r, 0);
}

}  // namespace
}  // namespace tmbr

namespace tmbr {
namespace {

TEST_F(WindowsPlatformTest, RealPathAndSyncFiles) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.makeFolders(path("a\\b"), 0777).ok());
  ASSERT_TRUE(os.writeFile(path("a\\b\\f"), "x", 0444).ok());
  auto real = win::realPath(path("a\\.\\b\\..\\b\\f"));
  ASSERT_TRUE(real.ok()) << real.status().message();
  // The temp folder itself may lie behind a link; compare with its own form.
  auto realDir = win::realPath(dir_);
  ASSERT_TRUE(realDir.ok());
  EXPECT_EQ(*real, os.join(*realDir, "a\\b\\f"));
  EXPECT_TRUE(win::realPath(path("missing")).status().isNotFound());

  // Read-only files are flushed too, and stay read-only.
  EXPECT_TRUE(win::syncFiles({path("a\\b\\f")}).ok());
  EXPECT_EQ(os.stat(path("a\\b\\f"))->mode & 0200, 0u);
  EXPECT_FALSE(win::syncFiles({path("missing")}).ok());
}

TEST_F(WindowsPlatformTest, LinksAreReadWithoutFollowing) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.makeFolders(path("target"), 0777).ok());
  if (!CreateSymbolicLinkW(
          win::widen(path("link")).c_str(), win::widen(path("target")).c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "this system makes no symbolic links for us (error " << GetLastError()
                 << "): Windows without developer mode or the right to make them";
  }
  if (GetFileAttributesW(win::widen(path("link")).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "CreateSymbolicLinkW said yes but made no link: Wine (8.0) has it as a "
                    "stub, so links are tested on Windows only";
  }
  auto l = os.lstat(path("link"));
  ASSERT_TRUE(l.ok()) << l.status().message();
  EXPECT_EQ(l->kind, FileKind::kSymlink);
  auto f = os.stat(path("link"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->kind, FileKind::kFolder);
  auto target = win::readLink(path("link"));
  ASSERT_TRUE(target.ok()) << target.status().message();
  EXPECT_EQ(*target, path("target"));
  // Removing the link leaves what it leads to.
  ASSERT_TRUE(os.writeFile(path("target\\keep"), "k", 0777).ok());
  EXPECT_TRUE(os.removeAll(path("link")).ok());
  EXPECT_TRUE(os.stat(path("target\\keep")).ok());
}

}  // namespace
}  // namespace tmbr
