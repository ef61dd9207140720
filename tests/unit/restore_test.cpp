// rls under failures: interrupted at any step, every file is old or new and
// the rules stay; a file that cannot be replaced keeps its bytes and is
// named; a store that lost a blob changes nothing.
#include "core/store/restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/console.h"
#include "core/locations.h"
#include "faulty_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class RestoreTest : public ::testing::Test {
 protected:
  // The saved state: a.txt b.txt ignore.txt src/c.txt src/d.txt
  const Files saved_{{"a.txt", "saved a"},
                     {"b.txt", "saved b"},
                     {"ignore.txt", "*.log\n"},
                     {"src/c.txt", "saved c"},
                     {"src/d.txt", "saved d"}};
  // The working state: b.txt and src/d.txt as saved; a.txt, ignore.txt and
  // src/c.txt changed; two files the save point does not hold; one ignored.
  const Files working_{{"a.txt", "work a"},          {"b.txt", "saved b"},
                       {"ignore.txt", "*.log\nx\n"}, {"src/c.txt", "work c"},
                       {"src/d.txt", "saved d"},     {"extra.txt", "extra"},
                       {"src/more/e.txt", "e"},      {"keep.log", "log"}};

  void SetUp() override {
    std::string tree = "{";
    int n = 0;
    for (const auto& [rel, bytes] : saved_) {
      const std::string blob = std::to_string(++n) + ".tmbrf";
      top_.write("app_tmbr/files/" + blob, bytes);
      tree += std::string(n > 1 ? "," : "") + "\"" + rel + "\":\"" + blob + "\"";
    }
    top_.write("app_tmbr/trees/SAVE_1.json", tree + "}");
    top_.write("app_tmbr/logs.json", R"([{"datetime":"d","msg":"m","name":"SAVE_1"}])");
    for (const auto& [rel, bytes] : working_) top_.write("app/" + rel, bytes);
    work_ = top_.path("app");
  }

  Files files() const {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(work_)) {
      if (e.is_regular_file()) {
        out[fs::relative(e.path(), work_).generic_string()] =
            testing::TempFolder::read(e.path().string());
      }
    }
    return out;
  }

  Files expectedEnd() const {
    Files end = saved_;
    end["keep.log"] = "log";
    return end;
  }

  void resetWork() {
    fs::remove_all(work_);
    for (const auto& [rel, bytes] : working_) top_.write("app/" + rel, bytes);
  }

  Platform& os_ = Platform::host();
  testing::TempFolder top_;
  std::string work_;
  std::string out_;
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
};

TEST_F(RestoreTest, InterruptedAnywhereEveryFileIsOldOrNewAndTheRulesStay) {
  bool completed = false;
  long interruptions = 0;
  for (long budget = 0; budget < 200 && !completed; ++budget) {
    resetWork();
    testing::FaultyPlatform faulty(budget);
    Result<RestoreOutcome> r = restoreWorkFolder(faulty, console_, work_);
    completed = !faulty.failed();
    if (!completed) ++interruptions;
    const Files now = files();
    bool allNew = true;
    for (const auto& [rel, bytes] : saved_) {
      auto it = now.find(rel);
      ASSERT_NE(it, now.end()) << "budget " << budget << ": " << rel << " is gone";
      auto old = working_.find(rel);
      EXPECT_TRUE(it->second == bytes || (old != working_.end() && it->second == old->second))
          << "budget " << budget << ": " << rel << " holds " << it->second;
      allNew = allNew && it->second == bytes;
    }
    EXPECT_EQ(now.at("keep.log"), "log");
    // Nothing the save point does not hold goes before every file is new.
    if (!allNew) {
      EXPECT_EQ(now.count("extra.txt"), 1u) << "budget " << budget;
      EXPECT_EQ(now.count("src/more/e.txt"), 1u) << "budget " << budget;
    }
    if (completed) {
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_TRUE(r->notRestored.empty());
      EXPECT_EQ(now, expectedEnd());
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(interruptions, 5);
}

TEST_F(RestoreTest, AFileThatCannotBeReplacedKeepsItsBytesAndIsNamed) {
  // As when another program holds the file open without sharing (Windows).
  class Holding : public testing::ForwardingPlatform {
   public:
    std::string held;
    Status rename(const std::string& from, const std::string& to) override {
      if (to == held) return Status::Failure("rename " + from + ": the file is in use");
      return base_.rename(from, to);
    }
  } os;
  os.held = top_.path("app/src/c.txt");
  Result<RestoreOutcome> r = restoreWorkFolder(os, console_, work_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_EQ(r->notRestored.size(), 1u);
  EXPECT_EQ(r->notRestored[0].key, "src/c.txt");
  EXPECT_EQ(out_, "os: " + os.held + ": the file is in use\n");
  Files end = expectedEnd();
  end["src/c.txt"] = "work c";
  EXPECT_EQ(files(), end);  // no temporary file left behind either
}

// Folders are swept on two threads; what cannot be removed is still named
// in the order of a walk, and everything else the save point does not hold
// goes, with the folders it leaves empty.
TEST_F(RestoreTest, WhatCannotBeRemovedIsNamedInWalkOrder) {
  for (const char* extra :
       {"w1/a.txt", "w1/b.txt", "w2/q/y.txt", "w3/b/c.txt", "w3/d.txt", "w4/e.txt", "z.txt"}) {
    top_.write(std::string("app/") + extra, "extra");
  }
  class Holding : public testing::ForwardingPlatform {
   public:
    std::vector<std::string> held;
    Status removeAll(const std::string& p) override {
      for (const std::string& h : held) {
        if (p == h) return Status::Failure("remove " + p + ": in use");
      }
      return base_.removeAll(p);
    }
  } os;
  const std::vector<std::string> held = {"z.txt", "w3/b/c.txt", "extra.txt", "w1/a.txt",
                                         "src/more/e.txt"};
  for (const std::string& h : held) os.held.push_back(os_.join(work_, h));
  Result<RestoreOutcome> r = restoreWorkFolder(os, console_, work_);
  ASSERT_TRUE(r.ok()) << r.status().message();
  std::vector<std::string> named;
  for (const NotWritten& n : r->notRemoved) named.push_back(os_.toSlash(n.key));
  EXPECT_EQ(named, (std::vector<std::string>{"extra.txt", "src/more/e.txt", "w1/a.txt",
                                             "w3/b/c.txt", "z.txt"}));
  Files end = expectedEnd();
  for (const std::string& h : held) end[h] = "extra";
  end["src/more/e.txt"] = "e";
  EXPECT_EQ(files(), end);
  EXPECT_FALSE(fs::exists(fs::path(work_) / "w2"));
  EXPECT_FALSE(fs::exists(fs::path(work_) / "w4"));
  EXPECT_TRUE(fs::exists(fs::path(work_) / "w3" / "b"));
}

TEST_F(RestoreTest, AReadOnlyFileIsReplacedAndStaysReadOnly) {
  const std::string a = top_.path("app/a.txt");
  fs::permissions(a, fs::perms::owner_read);
  Result<RestoreOutcome> r = restoreWorkFolder(os_, console_, work_);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->notRestored.empty()) << out_;
  EXPECT_EQ(files(), expectedEnd());
  Result<FileInfo> info = os_.lstat(a);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->mode & 0200, 0u);
  fs::permissions(a, fs::perms::owner_all);  // so that the folder can be removed
}

TEST_F(RestoreTest, AStoreThatLostABlobChangesNothing) {
  fs::remove(top_.path("app_tmbr/files/2.tmbrf"));  // b.txt's
  Result<RestoreOutcome> r = restoreWorkFolder(Platform::host(), console_, work_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "the store has lost the saved bytes of b.txt (SAVE_1), so it cannot be restored. "
            "Nothing was changed.");
  EXPECT_EQ(out_.rfind("os: ", 0), 0u);
  EXPECT_EQ(files(), working_);
}

TEST_F(RestoreTest, FilesThatHoldTheirBytesAreLeftAloneAndTheHooksAreAsked) {
  const auto stamp = [&](const std::string& rel) {
    return fs::last_write_time(top_.path("app/" + rel));
  };
  const auto bBefore = stamp("b.txt");
  fs::permissions(top_.path("app/a.txt"), fs::perms::owner_read | fs::perms::owner_write);
  RestoreHooks hooks;
  std::vector<std::string> asked, settled;
  hooks.knownUnchanged = [&](const RestoreHooks::File& f, const FileInfo&) {
    asked.emplace_back(f.rel);                 // few files: all asked on this thread
    return f.rel == os_.join("src", "c.txt");  // says so wrongly, and is believed
  };
  hooks.settled = [&](const RestoreHooks::File& f, const FileInfo&) {
    settled.emplace_back(f.rel);
  };
  Result<RestoreOutcome> r = restoreWorkFolder(os_, console_, work_, hooks);
  ASSERT_TRUE(r.ok());
  Files end = expectedEnd();
  end["src/c.txt"] = "work c";
  EXPECT_EQ(files(), end);
  EXPECT_EQ(stamp("b.txt"), bBefore);
  if (os_.pathStyle() == PathStyle::kPosix) {  // a replaced file keeps its permission bits
    EXPECT_EQ(fs::status(top_.path("app/a.txt")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(asked.size(), saved_.size());
  EXPECT_EQ(settled.size(), saved_.size());
}

}  // namespace
}  // namespace tmbr
