/*
 * Checks the text getDetailedChanges builds for one file name under two folders: a line diff in
 * which both folder paths read OLD and NEW, followed by two line feeds. Each test writes real
 * files below a fresh temporary folder, calls the function and compares the whole result. The
 * expected text is spelled out by hand, except for the large case, which derives it from
 * unifiedDiff.
 */
#include "core/compare/line_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "core/diff/line_diff.h"
#include "core/locations.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

class DetailedChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = std::filesystem::temp_directory_path() / ("tmbr-lc-" + UntestedRandomString(12));
    // Neither side's path is a prefix of the other, so replacing one can't damage the other.
    a_ = (top_ / "scratch" / "A").string();
    b_ = (top_ / "work").string();
    std::filesystem::create_directories(a_);
    std::filesystem::create_directories(b_);
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps "\n" as one byte on every host, and the temporary stream closes at the end
    // of the statement, so the bytes are written before the comparison.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // "--- OLD/name" and "+++ NEW/name" lines, with the host's separator.
  std::string labels(std::string name) const {
    for (char& c : name) {
      if (c == '/') c = os_.separator();
    }
    const std::string sep(1, os_.separator());
    return "--- OLD" + sep + name + "\n+++ NEW" + sep + name + "\n";
  }

  std::filesystem::path top_;
  std::string a_;
  std::string b_;
  Platform& os_ = Platform::host();
};

TEST_F(DetailedChangesTest, LabelsAndFolderPathsBecomeOldAndNew) {
  put(a_ + "/src/f.txt", "keep\nold\n");
  put(b_ + "/src/f.txt", "keep\nsee " + b_ + "/x and " + a_ + "\n");
  const std::string want = labels("src/f.txt") +
                           "@@ -1,2 +1,2 @@\n keep\n-old\n+see NEW/x and OLD\n"
                           "\n\n";
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "src/f.txt"), want);
  // The name is joined and cleaned.
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "/src//./f.txt"), want);
}

TEST_F(DetailedChangesTest, UnreadableSidesCountAsEmpty) {
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "missing.txt"), "\n\n");
  put(b_ + "/new.txt", "a\nb\n");
  // An empty side is written as a bare 1, just like a side of one line, so nothing against two
  // lines gives "-1 +1,2".
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "new.txt"),
            labels("new.txt") + "@@ -1 +1,2 @@\n+a\n+b\n\n\n");
  // OLD and NEW follow the argument order, so swapping the folders turns the additions into
  // removals.
  EXPECT_EQ(getDetailedChanges(os_, b_, a_, "new.txt"),
            labels("new.txt") + "@@ -1,2 +1 @@\n-a\n-b\n\n\n");
  // A folder under that name reads as empty too.
  std::filesystem::create_directories(a_ + "/dir");
  put(b_ + "/dir", "x\n");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "dir"), labels("dir") + "@@ -1 +1 @@\n+x\n\n\n");
}

TEST_F(DetailedChangesTest, FolderPathsAreReplacedAcrossTheWrittenPieces) {
  // Output of some 600 KB, handed on in many pieces, every line holding
  // both folder paths: the same text as the replacements on the whole.
  std::string oldText;
  std::string newText;
  for (int i = 0; i < 6000; ++i) {
    oldText += std::to_string(i) + " " + a_ + " " + b_ + "\n";
    // The two paths touch here, so a line must end in "NEWOLD".
    newText += std::to_string(i % 3 == 0 ? i : -i) + " " + b_ + a_ + "\n";
  }
  put(a_ + "/f.txt", oldText);
  put(b_ + "/f.txt", newText);
  const std::string diff =
      unifiedDiff(oldText, newText, os_.join(a_, "f.txt"), os_.join(b_, "f.txt"));
  // A short diff might fit in one piece and prove nothing about matches across pieces.
  ASSERT_GT(diff.size(), size_t{300000});
  const std::string want = text::replaceAll(text::replaceAll(diff + "\n\n", a_, "OLD"), b_, "NEW");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "f.txt"), want);
}

TEST_F(DetailedChangesTest, IdenticalFilesGiveTwoLineFeeds) {
  put(a_ + "/f", "same\n");
  put(b_ + "/f", "same\n");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "f"), "\n\n");
}

}  // namespace
}  // namespace tmbr
