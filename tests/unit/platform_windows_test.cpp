// The Windows side of the platform layer, run as a Windows program (under
// Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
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

// Gives each test an empty folder named after the process, so that test programs running side by
// side don't meet. Tests within one process reuse the name in turn, and some expect an exact
// listing of dir_, so TearDown has to clear it.
class WindowsPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform& os = Platform::host();
    dir_ = os.join(os.tempFolder(), "tmbr-unit-" + std::to_string(GetCurrentProcessId()));
    // A fatal failure here makes googletest skip the test's body, so no test runs without its
    // folder.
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
  // The temp folder comes without a trailing separator, except for a drive root such as "C:\",
  // which is three characters long.
  EXPECT_TRUE(temp.size() == 3 || temp.back() != '\\') << temp;
}

TEST_F(WindowsPlatformTest, HomeIsUserProfile) {
  Platform& os = Platform::host();
  auto saved = os.getEnv("USERPROFILE");
  // Set through the wide call, so that the conversion to UTF-8 is tested as well: U+00E5 has to
  // come back as the bytes C3 A5.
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
  // Each file holds its own name, so the read at the end also shows that the right file was
  // opened.
  for (const char* n : names) {
    ASSERT_TRUE(os.writeFile(path(n), n, 0777).ok()) << n;
  }
  ASSERT_TRUE(os.makeFolders(path("sub"), 0777).ok());
  auto listed = os.listFolder(dir_);
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  // By first byte: Z is 5A, a is 61, b is 62, s is 73, then C3 and E6 for the two names outside
  // ASCII.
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
  // The bound lies in July 2017, so a time left at zero fails.
  EXPECT_GT(f->modifiedUnix, 1500000000);
  auto d = os.lstat(dir_);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->kind, FileKind::kFolder);
  // Windows has different error codes for a missing file and a missing parent folder; both, and
  // the empty path, have to count as not found.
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
  // The list is shared by all handles of this kind, because a kind has only static functions. It
  // lives as long as the program, so a test clears it before each scenario.
  static std::vector<int>& closed() {
    static std::vector<int> list;
    return list;
  }
  static Type none() { return -1; }
  // Zero is a valid handle here; only negative values mean that there is nothing to close.
  static bool valid(Type h) { return h >= 0; }
  static bool close(Type h) {
    // Recorded before the answer is given, so a refused close is seen in the list too.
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
  // Neither a default handle nor one holding the invalid value may reach close().
  EXPECT_TRUE(closed.empty());
  { RecordedHandle h(1); }
  EXPECT_EQ(closed, std::vector<int>{1});

  closed.clear();
  {
    // The order expected: 3 when c is overwritten, 2 when c is reset, and 4 when c leaves the
    // scope. By then a and b are empty and kept has given up its handle, so they add nothing.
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
    // A refused close still empties the handle, or 13 would be listed twice after the scope ends.
    // Closing an empty handle succeeds without calling the kind.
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
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so the check works for
  // both. The probe closes its own handle on return. Any other failure to open, such as a missing
  // file, also gives false, so the path has to exist.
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
    // Returns nothing because ASSERT_* leaves the enclosing function with a plain return; inside a
    // lambda it ends that call only, and the loop below goes on.
    std::function<void()> call;
    std::string path;
  };
  // The cases run in this order on one file. Those that write put "data" back, and none adds an
  // entry, since the listing cases expect "f" alone.
  const Case cases[] = {
      {"readFile", [&] { EXPECT_EQ(*os.readFile(file), "data"); }, file},
      {"openRead, read, dropped",
       [&] {
         auto r = os.openRead(file);
         ASSERT_TRUE(r.ok());
         char buf[8];
         // The buffer is larger than the file, so the read returns the 4 bytes there are; the
         // reader is then dropped without a further read to find the end.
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
         // No close() here: the writer's destructor alone has to let go of the file.
         EXPECT_TRUE((*w)->append("data").ok());
       },
       file},
      {"syncFiles", [&] { EXPECT_TRUE(os.syncFiles({file}).ok()); }, file},
      {"listFolder", [&] { EXPECT_EQ(*os.listFolder(dir_), std::vector<std::string>{"f"}); }, dir_},
      {"listFolderInfo",
       [&] {
         auto listed = os.listFolderInfo(dir_, false);
         ASSERT_TRUE(listed.ok());
         ASSERT_EQ(listed->size(), 1u);
         EXPECT_EQ(listed->front().name, "f");
       },
       dir_},
  };
  for (const Case& c : cases) {
    c.call();
    // Checked after the call has returned, when the lambda's own readers and writers are already
    // destroyed.
    EXPECT_TRUE(openAlone(c.path)) << c.what << " left " << c.path << " open";
  }
}

TEST(WindowsTime, FileTimesAndUnixSeconds) {
  // The epoch as the system itself converts it, not as our constant says.
  SYSTEMTIME epoch{};
  // The fields left at zero make this midnight UTC, the start of Unix time.
  epoch.wYear = 1970;
  epoch.wMonth = 1;
  epoch.wDay = 1;
  FILETIME epochFile{};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &epochFile));
  EXPECT_EQ(win::fileTimeTicks(epochFile), win::kUnixEpochFileTimeTicks);

  // Splits a tick count into the two 32-bit halves of a FILETIME. The cast to unsigned comes
  // first, so that the mask and the shift work on the plain bits.
  auto fileTime = [](int64_t ticks) {
    return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                    static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  };
  constexpr int64_t kTicksPerSecond = win::kFileTimeTicksPerSecond;
  // Fractions are cut toward 1970 on both sides: 1.5 s after it gives 1, and 1.5 s before it gives
  // -1, not -2. Tick 0 is 134774 days before 1970, and 134774 * 86400 is 11644473600.
  const struct {
    int64_t ticks;
    int64_t unixSeconds;
  } cases[] = {
      {win::kUnixEpochFileTimeTicks, 0},
      {win::kUnixEpochFileTimeTicks + kTicksPerSecond * 3 / 2, 1},              // toward 1970
      {win::kUnixEpochFileTimeTicks - kTicksPerSecond * 3 / 2, -1},             // toward 1970
      {win::kUnixEpochFileTimeTicks + 946684800 * kTicksPerSecond, 946684800},  // 2000-01-01
      {0, -11644473600},                                                        // 1601-01-01
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::fileTimeToUnixSeconds(fileTime(c.ticks)), c.unixSeconds) << c.ticks;
  }
  EXPECT_EQ(win::unixSecondsToFileTimeTicks(946684800),
            win::kUnixEpochFileTimeTicks + 946684800 * kTicksPerSecond);

  // The host's clock and a file's time stamp go through the same conversion.
  Platform& os = Platform::host();
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = os.nowUnix();
  // The host's time has to lie between two readings of the C library's clock.
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
  const LocalTime local = os.localTime(946684800);
  // Local time of day less the zone's offset has to give midnight UTC. One hour east it is 01:00
  // on the 1st: 0 + 3600 - 3600 = 0. Five hours west it is 19:00 on the 31st: -86400 + 68400 +
  // 18000 = 0.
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
    // The right to write attributes is enough to set the times. The block closes the handle before
    // the file is looked at again.
    const win::UniqueHandle h(CreateFileW(win::widen(path("dated")).c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(h);
    // The extra 5000000 ticks of 100 ns must be dropped and not rounded up to the next second.
    const int64_t ticks = win::unixSecondsToFileTimeTicks(1234567890) + 5000000;  // + 0.5 s
    const FILETIME written{static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu),
                           static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
    // The two null pointers leave the creation and access times as they are.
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
  // The owner's write bit stands for the read-only attribute: clear when the file is read-only,
  // set once setMode has lifted it.
  EXPECT_EQ(info->mode & 0200, 0u);
  ASSERT_TRUE(os.setMode(path("ro\\inner\\x"), 0666).ok());
  EXPECT_NE(os.stat(path("ro\\inner\\x"))->mode & 0200, 0u);
  // Made read-only again on purpose: Windows refuses to delete such a file, so removeAll has to
  // deal with the attribute itself.
  ASSERT_TRUE(os.setMode(path("ro\\inner\\x"), 0444).ok());
  EXPECT_TRUE(os.removeAll(path("ro")).ok());
  EXPECT_TRUE(os.stat(path("ro")).status().isNotFound());
  EXPECT_TRUE(os.removeAll(path("ro")).ok());  // missing is no error
}

TEST_F(WindowsPlatformTest, LongPathsWork) {
  Platform& os = Platform::host();
  std::string deep = dir_;
  // Twelve nested names of 30 characters, each with a separator, add 372 characters to dir_, well
  // past the classic limit of 260 for a path.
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
  // Removing the outermost of the twelve folders has to take the whole chain with it, again by
  // paths beyond the limit.
  EXPECT_TRUE(os.removeAll(os.join(dir_, std::string(30, 'a'))).ok());
  EXPECT_TRUE(os.stat(deep).status().isNotFound());
}

// Holds a file open without sharing for a while, as a virus scanner does.
class Holder {
 public:
  Holder(const std::string& file, std::chrono::milliseconds howLong) {
    // Opened in the constructor and not in the thread, so the file is already held when the
    // constructor returns. The thread only waits and closes.
    h_ = CreateFileW(win::widen(file).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    thread_ = std::thread([this, howLong] {
      std::this_thread::sleep_for(howLong);
      CloseHandle(h_);
    });
  }
  // Waits for the thread, so the file is free again once the holder's scope has ended. The reads
  // after the blocks depend on this.
  ~Holder() { thread_.join(); }
  // False when the file could not be opened. Tests assert it first, since without a real holder
  // the rename would prove nothing.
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
    // Replacing the target fails while the holder has it open without sharing, so success here
    // means that the rename kept trying for the 300 ms or so.
    Status s = os.rename(path("new"), path("target"));
    EXPECT_TRUE(s.ok()) << s.message();
  }
  EXPECT_EQ(*os.readFile(path("target")), "new");

  // Without a budget the holder wins, and the failure says so.
  ASSERT_TRUE(os.writeFile(path("new"), "newer", 0777).ok());
  {
    Holder holder(path("target"), std::chrono::milliseconds(300));
    ASSERT_TRUE(holder.held());
    // With a budget of 0 the rename gives up while the file is still held, and the target keeps
    // its earlier text.
    Status s = win::renameReplacing(path("new"), path("target"), 0);
    EXPECT_FALSE(s.ok());
  }
  EXPECT_EQ(*os.readFile(path("target")), "new");
}

TEST(WindowsProcess, QuotingRoundTrips) {
  // Words that go wrong when quoted carelessly: the empty one, which would vanish, those with
  // blanks, and backslashes before a quote or at the end, which could escape the closing quote.
  const std::wstring words[] = {L"plain",     L"",
                                L"two words", L"quote\"inside",
                                L"trail\\",   L"back\\\\\"slash",
                                L"tab\there", L"C:\\Program Files\\x\\"};
  // The first word of a command line is split by rules of its own, so a plain program name goes
  // first and words[i] is compared with argv[i + 1].
  std::wstring line = L"prog";
  for (const std::wstring& w : words) line += L" " + win::quoteArgument(w);
  int n = 0;
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(n, 1 + static_cast<int>(std::size(words)));
  for (size_t i = 0; i < std::size(words); ++i) EXPECT_EQ(argv[i + 1], words[i]);
  LocalFree(argv);
}

// The program splits its own command line; the shell's splitter is the
// reference, quirks included.
TEST(WindowsProcess, CommandLinesSplitAsTheShellSplitsThem) {
  const std::wstring lines[] = {
      L"prog",
      L"prog a b",
      L"prog   a\tb  ",
      L"\"C:\\Program Files\\x.exe\" one \"two three\"",
      L"\"C:\\a b\\x.exe\"glued next",
      L"C:\\x\\\"y\" z",
      L"prog \"\"",
      L"prog \"\" \"\"",
      L"prog a\\\\b c\\\\\" d",
      L"prog a\\\"b \"c\\\\\" d\\\\\\\"e\"",
      L"prog \"a\"\"b\" c",
      L"prog \"a\"\"\"b\" c",
      L"prog a\"\"\"\"b c",
      L"prog \\\"\"\" x",
      L"prog \"unclosed word",
      L"prog trail\\",
      L"prog \"tab\there\"\tnext",
      L"\"unclosed program",
  };
  for (const std::wstring& line : lines) {
    int n = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
    ASSERT_NE(argv, nullptr);
    // Copied before LocalFree, which releases the array and its strings as one block.
    const std::vector<std::wstring> expected(argv, argv + n);
    LocalFree(argv);
    EXPECT_EQ(win::splitCommandLine(line), expected) << win::narrow(line);
  }
  // Checked apart from the table, because CommandLineToArgvW answers an empty line with the path
  // of the running program and so is no reference here.
  EXPECT_TRUE(win::splitCommandLine(L"").empty());
}

// Names are keyed as before the program upper-cased them itself: every
// character of the basic plane, against the user library's upper-casing.
TEST(WindowsNames, NameKeysUpperCaseAsTheUserLibraryDoes) {
  Platform& os = Platform::host();
  // The bound must stay below 0xFFFF: wchar_t has 16 bits on Windows, so with <= the counter would
  // wrap to 0 and the loop would never end.
  for (wchar_t c = 1; c < 0xFFFF; ++c) {
    // Halves of surrogate pairs are no characters by themselves and have no UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::wstring upper(1, c);
    // Upper-cases in place, one unit for one unit, so the length can't change.
    CharUpperBuffW(upper.data(), 1);
    ASSERT_EQ(os.nameKey(win::narrow(std::wstring(1, c))), win::narrow(upper))
        << "U+" << std::hex << static_cast<unsigned>(c);
  }
  // A whole path as well: separators and the colon stay, and the bytes C3 A9 become C3 89.
  EXPECT_EQ(os.nameKey("C:\\Users\\ab\xC3\xA9"
                       "x"),
            "C:\\USERS\\AB\xC3\x89"
            "X");
}

TEST(WindowsProcess, ProgramsAreFoundOnPathOnly) {
  Platform& os = Platform::host();
  const std::string cmd = win::findProgram("cmd");
  ASSERT_FALSE(cmd.empty());
  // The name was asked for without its extension and may be found in any case, so it is lowered
  // before comparing. CharLowerW works in the temporary's own buffer, which lives until the end of
  // the statement.
  EXPECT_EQ(CharLowerW(win::widen(os.base(cmd)).data()), std::wstring(L"cmd.exe"));
  EXPECT_TRUE(win::findProgram("tmbr-no-such-program").empty());

  ProcessSpec missing;
  missing.program = "tmbr-no-such-program";
  // A program that can't be found is an error of the call itself, not an exit status.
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
  // A nonzero exit status is no failure of runProcess: the result is ok and carries the number.
  EXPECT_EQ(*r, 7);

  // A child fed a text that it never reads ends all the same.
  child.args = {"/d", "/c", "exit 0"};
  child.stdinWriter = [](const std::function<void(std::string_view)>& write) {
    // Sixteen pieces of 64 KiB make 1 MiB, more than a pipe is likely to buffer, so writes can
    // meet a child that has already gone. That must neither hang the call nor change the exit
    // status.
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
  // Written read-only because flushing on Windows needs a handle with write access, which such a
  // file refuses. syncFiles has to get round the attribute and leave it in place.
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
  // A missing file has to be reported and not skipped.
  EXPECT_FALSE(win::syncFiles({path("missing")}).ok());
}

TEST_F(WindowsPlatformTest, LinksAreReadWithoutFollowing) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.makeFolders(path("target"), 0777).ok());
  // The second flag lets accounts without the special right make links when developer mode is on.
  // Where that isn't enough the test is skipped, not failed.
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
  // lstat describes the link itself, and stat below describes the folder it leads to.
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
  // A removal that followed the link would delete the file "keep" in the target, which the next
  // check looks for.
  EXPECT_TRUE(os.removeAll(path("link")).ok());
  EXPECT_TRUE(os.stat(path("target\\keep")).ok());
}

// The numbers the system gives for a file or folder opened by its path.
BY_HANDLE_FILE_INFORMATION handleInfo(const std::string& path) {
  // Starts zeroed, so a failed open returns zeros besides the recorded test failure.
  BY_HANDLE_FILE_INFORMATION info{};
  // Asks only for attributes and shares everything, so it gets along with other open handles.
  // Links are followed, since no flag asks for the link itself.
  const win::UniqueHandle h(CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  EXPECT_TRUE(h) << path << ": error " << GetLastError();
  if (h) {
    EXPECT_TRUE(GetFileInformationByHandle(h.get(), &info)) << path;
  }
  return info;
}

// The listed entry called `name`; fails the test when there is none.
const FolderEntry* entryNamed(const std::vector<FolderEntry>& entries, const std::string& name) {
  // The pointer leads into `entries`, so it's good only while the caller keeps that vector alive
  // and unchanged.
  for (const FolderEntry& e : entries) {
    if (e.name == name) return &e;
  }
  ADD_FAILURE() << "no entry " << name;
  return nullptr;
}

TEST_F(WindowsPlatformTest, ListFolderInfoAgreesWithStat) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("file"), "12345", 0666).ok());
  ASSERT_TRUE(os.writeFile(path("read-only"), "ro", 0444).ok());
  ASSERT_TRUE(os.writeFile(path("empty"), "", 0666).ok());
  ASSERT_TRUE(os.writeFile(path("Z\xc3\xa9"), "z", 0666).ok());
  ASSERT_TRUE(os.makeFolders(path("sub"), 0777).ok());
  // Lies one level down and must not turn up, because a listing doesn't descend into folders.
  ASSERT_TRUE(os.writeFile(path("sub\\inner"), "not listed", 0666).ok());
  auto names = os.listFolder(dir_);
  ASSERT_TRUE(names.ok());
  const uint64_t serial = handleInfo(dir_).dwVolumeSerialNumber;
  // There are no links in this folder, so both ways of listing have to give the same entries.
  for (const bool follow : {false, true}) {
    auto listed = os.listFolderInfo(dir_, follow);
    ASSERT_TRUE(listed.ok()) << listed.status().message();
    std::vector<std::string> listedNames;
    std::vector<uint64_t> ids;
    for (const FolderEntry& e : *listed) {
      listedNames.push_back(e.name);
      SCOPED_TRACE(e.name + (follow ? " (following links)" : ""));
      ASSERT_TRUE(e.error.ok()) << e.error.message();
      // The listing is measured against the single call that treats links the same way.
      auto alone = follow ? os.stat(path(e.name)) : os.lstat(path(e.name));
      ASSERT_TRUE(alone.ok());
      EXPECT_EQ(e.info.kind, alone->kind);
      EXPECT_EQ(e.info.size, alone->size);
      EXPECT_EQ(e.info.mode, alone->mode);
      EXPECT_EQ(e.info.modifiedUnix, alone->modifiedUnix);
      EXPECT_EQ(e.info.modifiedNs, alone->modifiedNs);
      // What only the listing tells: the numbers the system gives for the
      // file opened, and a change time no earlier than the last write.
      const BY_HANDLE_FILE_INFORMATION own = handleInfo(path(e.name));
      EXPECT_NE(e.info.fileId, 0u);
      // The system gives the number in two halves of 32 bits; a high half of 2 and a low half of 5
      // make 0x200000005.
      EXPECT_EQ(e.info.fileId, (uint64_t{own.nFileIndexHigh} << 32) | own.nFileIndexLow);
      EXPECT_EQ(e.info.volumeId, serial);
      EXPECT_GE(e.info.changedNs, e.info.modifiedNs);
      ids.push_back(e.info.fileId);
    }
    EXPECT_EQ(listedNames, *names);  // byte order: "Z\xc3\xa9" before "empty"
    // Sorting puts equal numbers side by side, so finding no equal neighbours means that no two
    // entries share one.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "two entries, one number";
  }
  auto listed = os.listFolderInfo(dir_, false);
  ASSERT_TRUE(listed.ok());
  // A missing name gives a default FileInfo; entryNamed has then already failed the test, and the
  // null pointer isn't followed.
  auto infoOf = [&](const std::string& name) {
    const FolderEntry* e = entryNamed(*listed, name);
    return e != nullptr ? e->info : FileInfo{};
  };
  const FileInfo file = infoOf("file");
  const FileInfo readOnly = infoOf("read-only");
  const FileInfo sub = infoOf("sub");
  const FileInfo empty = infoOf("empty");
  EXPECT_EQ(file.kind, FileKind::kRegular);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.mode, 0666u);
  EXPECT_EQ(readOnly.mode, 0444u);
  EXPECT_EQ(sub.kind, FileKind::kFolder);
  EXPECT_EQ(sub.size, 0u);
  EXPECT_EQ(empty.kind, FileKind::kRegular);
  EXPECT_EQ(empty.size, 0u);
  // The braces make the product 64 bits wide; 1.5e18 would not fit in an int.
  EXPECT_GT(file.modifiedNs, int64_t{1500000000} * 1000000000);
  // Both fields have to tell the same moment, the seconds being the nanoseconds cut down.
  EXPECT_EQ(file.modifiedNs / 1000000000, file.modifiedUnix);
  EXPECT_NE(serial, 0u);
}

TEST_F(WindowsPlatformTest, ListFolderInfoSeesAFileReplacedOrChanged) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("a"), "old", 0666).ok());
  ASSERT_TRUE(os.writeFile(path("b"), "new", 0666).ok());
  // Lists the folder anew on each call, so every snapshot shows the state at that moment.
  auto info = [&](const std::string& name) {
    auto listed = os.listFolderInfo(dir_, false);
    EXPECT_TRUE(listed.ok());
    const FolderEntry* e = listed.ok() ? entryNamed(*listed, name) : nullptr;
    return e != nullptr ? e->info : FileInfo{};
  };
  const FileInfo a = info("a");
  const FileInfo b = info("b");
  EXPECT_NE(a.fileId, b.fileId);
  EXPECT_EQ(a.volumeId, b.volumeId);

  // The file renamed over another keeps its own number.
  ASSERT_TRUE(MoveFileExW(win::widen(path("b")).c_str(), win::widen(path("a")).c_str(),
                          MOVEFILE_REPLACE_EXISTING));
  // The name stays "a" while the number becomes b's, which is how a replaced file can be told from
  // one that was rewritten.
  const FileInfo replaced = info("a");
  EXPECT_NE(replaced.fileId, a.fileId);
  EXPECT_EQ(replaced.fileId, b.fileId);

  // A change of attributes is a change, and no write.
  Sleep(50);  // past the file system's clock step
  ASSERT_TRUE(SetFileAttributesW(win::widen(path("a")).c_str(), FILE_ATTRIBUTE_READONLY));
  const FileInfo readOnly = info("a");
  // Only the change time moves here; comparing write times alone would miss it.
  EXPECT_GT(readOnly.changedNs, replaced.changedNs);
  EXPECT_EQ(readOnly.modifiedNs, replaced.modifiedNs);
  EXPECT_EQ(readOnly.fileId, replaced.fileId);
  EXPECT_EQ(readOnly.mode, 0444u);
}

TEST_F(WindowsPlatformTest, ListFolderInfoInPiecesWithABufferThatGrows) {
  Platform& os = Platform::host();
  std::vector<std::string> names;
  // The first letter rises with i, so the order of creation is also the byte order of the listing,
  // and names[i] can be compared with entry i.
  for (int i = 0; i < 12; ++i) {
    // Short and long names in turn: entries of about 110 and 510 bytes.
    names.push_back(std::string(i % 2 == 0 ? 3 : 200, static_cast<char>('a' + i)) +
                    std::to_string(i));
    // The content is the name, so each size is known: 4 for "aaa0" and 201 for the name after it.
    ASSERT_TRUE(os.writeFile(path(names.back()), names.back(), 0666).ok());
  }
  auto whole = win::listFolderInfo(dir_, false);
  ASSERT_TRUE(whole.ok()) << whole.status().message();
  ASSERT_EQ(whole->size(), names.size());
  // A few entries a call; room for short entries only, so that the buffer
  // grows with entries already read; less than an entry's fixed part.
  for (const size_t bytes : {size_t{1200}, size_t{128}, size_t{16}}) {
    // With 128 bytes the first entry fits and the second, of about 510, does not. The buffer has
    // to grow in between without losing the entry already read or giving it twice, which the count
    // and the names check.
    auto pieces = win::listFolderInfo(dir_, false, bytes);
    ASSERT_TRUE(pieces.ok()) << bytes << ": " << pieces.status().message();
    ASSERT_EQ(pieces->size(), names.size()) << bytes;
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ((*pieces)[i].name, names[i]) << bytes;
      EXPECT_EQ((*pieces)[i].info.fileId, (*whole)[i].info.fileId) << bytes;
      EXPECT_EQ((*pieces)[i].info.size, names[i].size()) << bytes;
    }
  }
}

TEST_F(WindowsPlatformTest, ListFolderInfoFailsAsListFolderDoes) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.writeFile(path("file"), "x", 0666).ok());
  ASSERT_TRUE(os.makeFolders(path("empty"), 0777).ok());
  // An empty folder is a success with no entries, unlike the failures below.
  auto none = os.listFolderInfo(path("empty"), false);
  ASSERT_TRUE(none.ok()) << none.status().message();
  EXPECT_TRUE(none->empty());
  // A missing folder, a missing parent, and a path that is a file and not a folder.
  for (const std::string& bad : {path("nope"), path("nope\\deeper"), path("file")}) {
    auto listed = os.listFolderInfo(bad, false);
    ASSERT_FALSE(listed.ok()) << bad;
    auto plain = os.listFolder(bad);
    ASSERT_FALSE(plain.ok()) << bad;
    // Both calls have to fail with the same words, so a caller can change from one to the other
    // without its messages changing.
    EXPECT_EQ(listed.status().message(), plain.status().message());
    EXPECT_EQ(listed.status().isNotFound(), plain.status().isNotFound()) << bad;
  }
  EXPECT_TRUE(os.listFolderInfo(path("nope"), true).status().isNotFound());
}

TEST_F(WindowsPlatformTest, ListFolderInfoFollowsLinksOnlyWhenAsked) {
  Platform& os = Platform::host();
  ASSERT_TRUE(os.makeFolders(path("target"), 0777).ok());
  ASSERT_TRUE(os.writeFile(path("target\\f"), "data", 0666).ok());
  if (!CreateSymbolicLinkW(
          win::widen(path("link")).c_str(), win::widen(path("target")).c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
      GetFileAttributesW(win::widen(path("link")).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic link could be made (error " << GetLastError()
                 << "): Wine (8.0) has CreateSymbolicLinkW as a stub, and Windows makes them "
                    "only in developer mode or with the right to";
  }
  auto asLink = os.listFolderInfo(dir_, false);
  ASSERT_TRUE(asLink.ok());
  const FolderEntry* link = entryNamed(*asLink, "link");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->info.kind, FileKind::kSymlink);
  EXPECT_EQ(link->info.size, 0u);
  const FolderEntry* target = entryNamed(*asLink, "target");
  ASSERT_NE(target, nullptr);
  // Unfollowed, the link is a file system object with a number of its own.
  EXPECT_NE(link->info.fileId, target->info.fileId);
  auto followed = os.listFolderInfo(dir_, true);
  ASSERT_TRUE(followed.ok());
  // `link` now points into the second listing; both listings stay in scope, so the earlier
  // pointers remain good.
  link = entryNamed(*followed, "link");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->error.ok()) << link->error.message();
  EXPECT_EQ(link->info.kind, FileKind::kFolder);
  // Once followed, the entry keeps the link's name but carries the target's details, its write
  // time among them.
  EXPECT_EQ(link->info.modifiedNs, os.stat(path("target"))->modifiedNs);
}

TEST_F(WindowsPlatformTest, UserCacheFolderIsLocalAppData) {
  Platform& os = Platform::host();
  auto saved = os.getEnv("LOCALAPPDATA");
  SetEnvironmentVariableW(L"LOCALAPPDATA", L"D:\\Users\\\u00e5sa\\AppData\\Local");
  auto cache = os.userCacheFolder();
  ASSERT_TRUE(cache.ok());
  EXPECT_EQ(*cache, "D:\\Users\\\xc3\xa5sa\\AppData\\Local");
  // Unset and empty both count as not defined here. The cast gives the two list elements one type,
  // without which the list could not be deduced.
  for (const wchar_t* unset : {static_cast<const wchar_t*>(nullptr), L""}) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", unset);
    auto none = os.userCacheFolder();
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.status().message(), "%localappdata% is not defined");
  }
  // A null value deletes the variable, so one that was unset before the test is unset again
  // afterwards.
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved ? win::widen(*saved).c_str() : nullptr);
}

}  // namespace
}  // namespace tmbr
