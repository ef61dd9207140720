// The project's lock and the file calls that keep two commands, or a hostile
// file, from spoiling a store: host locks, the no-replace rename, reading only
// regular files.
#include "core/project_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

// tryLockFile has three outcomes: an error status, a null lock when a conflicting one is held, and
// a lock that lasts until its pointer is reset. Both tries come from this one process, so the host
// call must also set two opens in the same process against each other; POSIX record locks, which
// belong to the process, would grant the second exclusive lock here.
TEST(HostLocks, SharedLocksGoTogetherAndAnExclusiveOneGoesAlone) {
  testing::TempFolder top;
  Platform& os = Platform::host();
  const std::string path = top.path("app_tmbr.lock");
  struct Case {
    LockMode first, second;
    bool secondGetsIt;
  };
  const Case cases[] = {{LockMode::kShared, LockMode::kShared, true},
                        {LockMode::kShared, LockMode::kExclusive, false},
                        {LockMode::kExclusive, LockMode::kShared, false},
                        {LockMode::kExclusive, LockMode::kExclusive, false}};
  for (const Case& c : cases) {
    auto first = os.tryLockFile(path, c.first);
    ASSERT_TRUE(first.ok()) << first.status().message();
    ASSERT_NE(*first, nullptr);
    auto second = os.tryLockFile(path, c.second);
    ASSERT_TRUE(second.ok()) << second.status().message();
    EXPECT_EQ(*second != nullptr, c.secondGetsIt)
        << static_cast<int>(c.first) << " then " << static_cast<int>(c.second);
    // Both are let go, the second being null in the conflicting cases, so that the next try meets
    // no holder left over from this one.
    second->reset();
    first->reset();
    // Released: the conflicting mode is free again.
    auto again = os.tryLockFile(path, c.second);
    ASSERT_TRUE(again.ok());
    EXPECT_NE(*again, nullptr);
  }
  // The lock file stays empty: nothing is ever written into it.
  EXPECT_EQ(fs::file_size(path), 0u);
}

// A folder or a link at the lock's path must give an error status, not the null that means busy.
// The link's target is read back to show that the refused try left its content alone. Where the
// host cannot make a link, that half is skipped.
TEST(HostLocks, NeverThroughALinkNorOnAFolder) {
  testing::TempFolder top;
  Platform& os = Platform::host();
  top.makeFolder("app_tmbr.lock");
  EXPECT_FALSE(os.tryLockFile(top.path("app_tmbr.lock"), LockMode::kShared).ok());
  const std::string outside = top.write("outside.txt", "keep");
  if (testing::TempFolder::makeLink(outside, top.path("b_tmbr.lock"))) {
    EXPECT_FALSE(os.tryLockFile(top.path("b_tmbr.lock"), LockMode::kExclusive).ok());
    EXPECT_EQ(testing::TempFolder::read(outside), "keep");
  }
}

// A clock that moves only when the command pauses, so that waiting costs no time.
class PausingPlatform : public testing::ForwardingPlatform {
 public:
  // fixedNow must hold a time before the first pause, since pause adds to the value inside it.
  PausingPlatform() { fixedNow = std::chrono::system_clock::time_point{}; }
  void pause(std::chrono::milliseconds d) override {
    ++pauses;
    *fixedNow += d;
  }
  int pauses = 0;
};

class ProjectLockTest : public ::testing::Test {
 protected:
  // Makes the store folder app_tmbr beside app and returns the path of app. With the store there,
  // lockProject takes a lock even when its last flag before the wait is false.
  std::string project() {
    top_.makeFolder("app_tmbr");
    return top_.makeFolder("app");
  }
  testing::TempFolder top_;
  std::string out_;
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
  PausingPlatform os_;
};

// The exclusive lock held by other conflicts with both modes, so a reader waits and gives up just
// as a writer does. Output and pause count are reset for each mode, which shows that the waiting
// message comes once per call and not once per try.
TEST_F(ProjectLockTest, AHeldLockIsSaidOnceWaitedForThenRefused) {
  const std::string work = project();
  auto other = os_.tryLockFile(getLockPath(os_, work), LockMode::kExclusive);
  ASSERT_TRUE(other.ok() && *other != nullptr);
  for (LockMode mode : {LockMode::kShared, LockMode::kExclusive}) {
    out_.clear();
    os_.pauses = 0;
    auto lock = lockProject(os_, console_, work, mode, false, LockWait{});
    ASSERT_FALSE(lock.ok());
    EXPECT_EQ(lock.status().message(),
              "another tamberlock command is still working on this project; nothing was done. "
              "Try again when it has ended.");
    EXPECT_EQ(out_, "another tamberlock command is working on this project; waiting for it\n");
    EXPECT_EQ(os_.pauses, 100);  // 10 s in steps of 100 ms
  }
}

TEST_F(ProjectLockTest, AReleasedLockIsTakenWhileWaiting) {
  const std::string work = project();
  auto other = os_.tryLockFile(getLockPath(os_, work), LockMode::kExclusive);
  ASSERT_TRUE(other.ok() && *other != nullptr);
  // Plays the other command from inside the wait: the third pause drops the held lock, so the try
  // after it succeeds and no fourth pause follows.
  class Releasing : public PausingPlatform {
   public:
    std::unique_ptr<FileLock>* held = nullptr;
    void pause(std::chrono::milliseconds d) override {
      PausingPlatform::pause(d);
      if (pauses == 3) held->reset();  // the other command ends
    }
  } os;
  // Points at the lock pointer inside the result, not at the lock, so that reset releases it. The
  // result must outlive the lockProject call below.
  os.held = &*other;
  auto lock = lockProject(os, console_, work, LockMode::kExclusive, false, LockWait{});
  ASSERT_TRUE(lock.ok()) << lock.status().message();
  EXPECT_NE(*lock, nullptr);
  EXPECT_EQ(os.pauses, 3);
}

// Only the folder app exists here, with no store beside it. With the flag false, lockProject
// succeeds with a null lock and leaves no file behind; with true it creates the lock file and
// holds it. Callers must therefore not take an ok result as proof that a lock is held.
TEST_F(ProjectLockTest, WithoutAStoreOnlyCommandsThatMakeOneLock) {
  const std::string work = top_.makeFolder("app");
  auto none = lockProject(os_, console_, work, LockMode::kExclusive, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, nullptr);
  EXPECT_FALSE(fs::exists(getLockPath(os_, work)));
  auto made = lockProject(os_, console_, work, LockMode::kShared, true);
  ASSERT_TRUE(made.ok());
  EXPECT_NE(*made, nullptr);
  EXPECT_TRUE(fs::is_regular_file(getLockPath(os_, work)));
  EXPECT_EQ(out_, "");
}

// When the lock file cannot be opened, a shared request goes on with a null lock, while an
// exclusive one fails, because writing unlocked could spoil the store.
TEST_F(ProjectLockTest, ALockFileThatCannotBeHadStopsWritersOnly) {
  const std::string work = project();
  top_.makeFolder("app_tmbr.lock");  // a folder where the lock file goes
  auto reader = lockProject(os_, console_, work, LockMode::kShared, false);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(*reader, nullptr);
  auto writer = lockProject(os_, console_, work, LockMode::kExclusive, false);
  ASSERT_FALSE(writer.ok());
  // rfind with position 0 tests for a prefix; the text after the bracket is left open.
  EXPECT_EQ(writer.status().message().rfind("cannot lock the project (", 0), 0u)
      << writer.status().message();
}

// The name must end in exactly "_tmbr.lock", and the part before it may be empty. So "_tmbr.lock"
// passes while "tmbr.lock", which lacks the underscore, does not.
TEST(LockFileNames, BelongToAProject) {
  EXPECT_TRUE(isLockFileName("app_tmbr.lock"));
  EXPECT_TRUE(isLockFileName("a b_tmbr.lock"));
  EXPECT_TRUE(isLockFileName("_tmbr.lock"));  // a project at a drive root
  EXPECT_FALSE(isLockFileName("tmbr.lock"));
  EXPECT_FALSE(isLockFileName("app_tmbr"));
  EXPECT_FALSE(isLockFileName("app_tmbr.lock.txt"));
  EXPECT_EQ(getLockPath(Platform::host(), Platform::host().join("x", "app")),
            Platform::host().join("x", "app_tmbr.lock"));
}

// A taken target is no error: the result is ok and holds false, with both files unchanged. True
// means the file has moved, and an error status is left for real failures such as a missing
// source.
TEST(RenameIfFree, NeverReplaces) {
  testing::TempFolder top;
  Platform& os = Platform::host();
  const std::string a = top.write("a", "new");
  const std::string taken = top.write("taken", "old");
  auto moved = os.renameIfFree(a, taken);
  ASSERT_TRUE(moved.ok()) << moved.status().message();
  EXPECT_FALSE(*moved);
  EXPECT_EQ(testing::TempFolder::read(taken), "old");
  EXPECT_EQ(testing::TempFolder::read(a), "new");
  moved = os.renameIfFree(a, top.path("free"));
  ASSERT_TRUE(moved.ok()) << moved.status().message();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(testing::TempFolder::read(top.path("free")), "new");
  EXPECT_FALSE(fs::exists(a));
  // A vanished source is told as not found (a save that lost a race).
  moved = os.renameIfFree(a, top.path("other"));
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.status().isNotFound()) << moved.status().message();
}

TEST(ReadingFiles, OnlyRegularFilesAreRead) {
  testing::TempFolder top;
  Platform& os = Platform::host();
  // Stays empty on Windows, so the loop below does nothing there and only the folder checks run.
  std::vector<std::string> refused;
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(top.path("pipe").c_str(), 0666), 0);
  refused.push_back(top.path("pipe"));
  // This device never reports an end, so a reader that went on until end of file would not stop.
  if (testing::TempFolder::makeLink("/dev/zero", top.path("zero")))
    refused.push_back(top.path("zero"));
  // A link is judged by what it leads to: one that ends at a pipe is refused like the pipe itself.
  if (testing::TempFolder::makeLink(top.path("pipe"), top.path("to-pipe"))) {
    refused.push_back(top.path("to-pipe"));
  }
#endif
  for (const std::string& p : refused) {
    // A pipe without a writer would make a plain open wait for ever.
    auto read = std::async(std::launch::async, [&] { return os.readFile(p); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << p;
    Result<std::string> r = read.get();
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.status().message(), "open " + p + ": not a regular file");
    // The same paths must be refused by each way of reading, the whole-file read, the open for
    // reading and the project read, since a caller may use any of them.
    EXPECT_FALSE(os.openRead(p).ok()) << p;
    auto project = readProjectFile(os, p);
    EXPECT_FALSE(project.ok()) << p;
  }
  const std::string folder = top.makeFolder("folder");
  EXPECT_FALSE(os.readFile(folder).ok());
  EXPECT_FALSE(os.openRead(folder).ok());
}

// readProjectFile keeps too large apart from unreadable. A file of exactly kSizeLimit bytes comes
// back whole, one byte more gives an ok result with no value, and a missing file gives a not-found
// status. Callers must check both the status and the value before using the text.
TEST(ReadingFiles, AProjectFileIsReadUpToTheSizeLimit) {
  testing::TempFolder top;
  Platform& os = Platform::host();
  const std::string atLimit = top.write("at", std::string(kSizeLimit, 'a'));
  const std::string over = top.write("over", std::string(kSizeLimit + 1, 'b'));
  auto a = readProjectFile(os, atLimit);
  ASSERT_TRUE(a.ok() && a->has_value());
  EXPECT_EQ((*a)->size(), kSizeLimit);
  auto b = readProjectFile(os, over);
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE(b->has_value());
  auto missing = readProjectFile(os, top.path("missing"));
  EXPECT_TRUE(missing.status().isNotFound());
}

}  // namespace
}  // namespace tmbr
