// The work that runOnTwoThreads shares between two threads: the comparison of
// file contents (core/compare/folder_changes.cpp) and the search for stored
// blobs during a save (core/store/save_writer.cpp). The projects here hold
// far more files than it takes to start the second thread, and the platform
// holds the first read until the other thread reads too, so both threads are
// known to have worked at once. The ThreadSanitizer run of scripts/test.sh
// runs these tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "core/compare/comparison_sides.h"
#include "core/compare/folder_changes.h"
#include "core/console.h"
#include "core/selection/file_selection.h"
#include "core/store/save_writer.h"
#include "core/store/store.h"
#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

constexpr int kFiles = 300;

// Holds the first read of a file whose path starts with `prefix` until a
// read of such a file comes from another thread (or a long time passes).
class TwoReaders : public testing::ForwardingPlatform {
 public:
  explicit TwoReaders(std::string prefix) : prefix_(std::move(prefix)) {}

  Result<std::string> readFile(const std::string& p) override {
    meet(p);
    return base_.readFile(p);
  }
  Result<std::unique_ptr<ReadableFile>> openRead(const std::string& p) override {
    meet(p);
    return base_.openRead(p);
  }

  bool met() {
    std::lock_guard<std::mutex> lock(mutex_);
    return met_;
  }

 private:
  void meet(const std::string& path) {
    if (path.rfind(prefix_, 0) != 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (met_ || gaveUp_) return;
    readers_.insert(std::this_thread::get_id());
    if (readers_.size() > 1) {
      met_ = true;
      cv_.notify_all();
      return;
    }
    gaveUp_ = !cv_.wait_for(lock, std::chrono::seconds(60), [this] { return met_; });
  }

  const std::string prefix_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::set<std::thread::id> readers_;
  bool met_ = false;
  bool gaveUp_ = false;
};

// File i's content; every one has the same size, so that no comparison is
// settled by the sizes alone.
std::string content(int i, const std::string& kind = "old") {
  std::string n = std::to_string(i);
  return kind + "-" + std::string(6 - n.size(), '0') + n;
}

std::string name(int i) {
  return "f" + std::to_string(i);
}

class TwoThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_.write("app/ignore.txt", "");
    for (int i = 0; i < kFiles; ++i) top_.write("app/" + name(i), content(i));
    ASSERT_TRUE(
        innerWriteWithDT(Platform::host(), console_, "one", work(), store(), "SAVE_1", 0).ok());
  }

  std::string work() const { return top_.path("app"); }
  std::string store() const { return top_.path("app_tmbr"); }
  std::optional<FolderChanges> compare(Platform& os, CompareDepth depth);

  testing::TempFolder top_;
  std::string printed_;
  Console console_{[this](std::string_view t) { printed_.append(t); }, false};
};

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The working folder against its last save point, as the status compares it.
std::optional<FolderChanges> TwoThreadsTest::compare(Platform& os, CompareDepth depth) {
  Result<ToSaveFiles> selection = getToSaveFiles(os, console_, work());
  if (!selection.ok()) return std::nullopt;
  Status lookup;
  const std::string latest = getLatestLog(os, store());
  FolderChanges changes =
      findChangesWorkDir(os, work(), store(), latest, *selection,
                         sideFromSavePoint(os, console_, store(), latest), depth, lookup);
  if (!lookup.ok()) return std::nullopt;
  return changes;
}

TEST_F(TwoThreadsTest, ComparisonFindsEveryChange) {
  std::vector<std::string> modified;
  for (int i = 3; i < kFiles; i += 7) {
    top_.write("app/" + name(i), content(i, "new"));
    modified.push_back(top_.path("app/" + name(i)));
  }
  std::filesystem::remove(top_.path("app/" + name(1)));
  top_.write("app/added", "added");

  TwoReaders os(top_.path("app/f"));
  std::optional<FolderChanges> changes = compare(os, CompareDepth::kFull);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(os.met()) << "the comparison never read on two threads at once";
  EXPECT_EQ(sorted(changes->ModifiedFiles), sorted(modified));
  EXPECT_EQ(changes->NewFiles, std::vector<std::string>{top_.path("app/added")});
  EXPECT_EQ(changes->DeletedFiles, std::vector<std::string>{top_.path("app/" + name(1))});
  EXPECT_EQ(printed_, "");
}

TEST_F(TwoThreadsTest, ComparisonThatStopsAtTheFirstChangeFindsTheOnlyOne) {
  const std::string last = top_.path("app/" + name(kFiles - 1));
  top_.write("app/" + name(kFiles - 1), content(kFiles - 1, "new"));

  TwoReaders os(top_.path("app/f"));
  std::optional<FolderChanges> changes = compare(os, CompareDepth::kAnyChange);
  ASSERT_TRUE(changes);
  EXPECT_TRUE(os.met()) << "the comparison never read on two threads at once";
  EXPECT_EQ(changes->ModifiedFiles, std::vector<std::string>{last});
  EXPECT_TRUE(changes->NewFiles.empty());
  EXPECT_TRUE(changes->DeletedFiles.empty());
}

TEST_F(TwoThreadsTest, SaveFindsTheStoredBlobOfEachFile) {
  // Files that take another file's old bytes (stored already), files with
  // new bytes of the same size (read and searched, then written), new files
  // with stored bytes.
  int newContents = 0;
  for (int i = 0; i < kFiles; ++i) {
    if (i % 7 == 0) {
      top_.write("app/" + name(i), content(i, "new"));
      ++newContents;
    } else if (i % 5 == 0) {
      top_.write("app/" + name(i), content(i + 1));
    }
  }
  for (int i = 0; i < 40; ++i) top_.write("app/" + name(kFiles + i), content(i * 3));

  TwoReaders os(top_.path("app/f"));
  Status saved = innerWriteWithDT(os, console_, "two", work(), store(), "SAVE_2", 0);
  ASSERT_TRUE(saved.ok()) << saved.message();
  EXPECT_TRUE(os.met()) << "the save never read on two threads at once";

  Platform& host = Platform::host();
  Result<std::string> treeText = host.readFile(treeFilePath(host, store(), "SAVE_2"));
  ASSERT_TRUE(treeText.ok()) << treeText.status().message();
  const std::optional<Tree> tree = parseTreeStrict(*treeText);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(tree->size(), static_cast<size_t>(kFiles + 40 + 1));  // and ignore.txt
  for (const auto& [rel, blob] : *tree) {
    Result<std::string> bytes = readBlob(host, store(), blob);
    ASSERT_TRUE(bytes.ok()) << rel << " -> " << blob;
    EXPECT_EQ(*bytes, testing::TempFolder::read(top_.path("app/" + rel))) << rel;
  }
  // One blob per distinct content: the first save's, and the new ones.
  size_t blobs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(filesFolderPath(host, store()))) {
    if (entry.is_regular_file()) ++blobs;
  }
  EXPECT_EQ(blobs, static_cast<size_t>(kFiles + 1 + newContents));
}

// Holds the listing of the working folder and the read of the tree file
// each until the other comes from another thread (or a while passes).
class WalkMeetsTree : public testing::ForwardingPlatform {
 public:
  WalkMeetsTree(std::string work, std::string tree)
      : work_(std::move(work)), tree_(std::move(tree)) {}

  Result<std::vector<FolderEntry>> listFolderInfo(const std::string& p, bool follow) override {
    if (p == work_) meet(0);
    return ForwardingPlatform::listFolderInfo(p, follow);
  }
  Result<std::string> readFile(const std::string& p) override {
    if (p == tree_) meet(1);
    return base_.readFile(p);
  }
  bool met() {
    std::lock_guard<std::mutex> lock(mutex_);
    return met_;
  }

 private:
  void meet(int who) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (met_ || gaveUp_) return;
    arrived_[who] = std::this_thread::get_id();
    const int other = 1 - who;
    if (arrived_[other] != std::thread::id() && arrived_[other] != arrived_[who]) {
      met_ = true;
      cv_.notify_all();
      return;
    }
    gaveUp_ = !cv_.wait_for(lock, std::chrono::seconds(10), [this] { return met_; });
  }

  const std::string work_;
  const std::string tree_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id arrived_[2];
  bool met_ = false;
  bool gaveUp_ = false;
};

TEST_F(TwoThreadsTest, StatusReadsTheSavePointWhileItWalks) {
  top_.write("app/" + name(5), content(5, "new"));
  // A blob gone: its line comes after the walk's, as when one ran after the
  // other, and its file counts as new.
  Platform& host = Platform::host();
  const Tree tree = parseTree(*host.readFile(treeFilePath(host, store(), "SAVE_1")));
  std::filesystem::remove(blobFilePath(host, store(), tree.at(name(7))));

  WalkMeetsTree os(work(), treeFilePath(host, store(), "SAVE_1"));
  Result<TreeStatus> st = treeStatus(os, console_, work(), store());
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(os.met()) << "the tree file was not read while the walk ran";
  const std::string sep(1, host.separator());
  EXPECT_EQ(st->text, "New Files: \n    " + sep + name(7) + "\n\n\nModified Files: \n    " + sep +
                          name(5) + "\n\n\nDeleted Files: \n\n\n");
  EXPECT_EQ(printed_.rfind("os: ", 0), 0u) << printed_;
  EXPECT_EQ(printed_.find('\n'), printed_.size() - 1) << printed_;
}

}  // namespace
}  // namespace tmbr
