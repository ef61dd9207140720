// The Windows side of the platform layer, run as a Windows program (under
// Wine in CI).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"
#include "platform/windows/win_fs.h"
#include "platform/windows/win_process.h"
#include "platform/windows/win_text.h"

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
