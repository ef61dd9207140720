#include "core/line_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/locations.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

class DetailedChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = std::filesystem::temp_directory_path() / ("tmbr-lc-" + UntestedRandomString(12));
    a_ = (top_ / "scratch" / "A").string();
    b_ = (top_ / "work").string();
    std::filesystem::create_directories(a_);
    std::filesystem::create_directories(b_);
  }
  void TearDown() override { std::filesystem::remove_all(top_); }

  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }

  std::filesystem::path top_;
  std::string a_;
  std::string b_;
  Platform& os_ = Platform::host();
};

TEST_F(DetailedChangesTest, LabelsAndFolderPathsBecomeOldAndNew) {
  put(a_ + "/src/f.txt", "keep\nold\n");
  put(b_ + "/src/f.txt", "keep\nsee " + b_ + "/x and " + a_ + "\n");
  const std::string want =
      "--- OLD/src/f.txt\n+++ NEW/src/f.txt\n@@ -1,2 +1,2 @@\n keep\n-old\n+see NEW/x and OLD\n"
      "\n\n";
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "src/f.txt"), want);
  // The name is joined and cleaned.
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "/src//./f.txt"), want);
}

TEST_F(DetailedChangesTest, UnreadableSidesCountAsEmpty) {
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "missing.txt"), "\n\n");
  put(b_ + "/new.txt", "a\nb\n");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "new.txt"),
            "--- OLD/new.txt\n+++ NEW/new.txt\n@@ -1 +1,2 @@\n+a\n+b\n\n\n");
  EXPECT_EQ(getDetailedChanges(os_, b_, a_, "new.txt"),
            "--- OLD/new.txt\n+++ NEW/new.txt\n@@ -1,2 +1 @@\n-a\n-b\n\n\n");
  // A folder under that name reads as empty too.
  std::filesystem::create_directories(a_ + "/dir");
  put(b_ + "/dir", "x\n");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "dir"),
            "--- OLD/dir\n+++ NEW/dir\n@@ -1 +1 @@\n+x\n\n\n");
}

TEST_F(DetailedChangesTest, IdenticalFilesGiveTwoLineFeeds) {
  put(a_ + "/f", "same\n");
  put(b_ + "/f", "same\n");
  EXPECT_EQ(getDetailedChanges(os_, a_, b_, "f"), "\n\n");
}

}  // namespace
}  // namespace tmbr
