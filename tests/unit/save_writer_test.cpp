#include "core/store/save_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/store/store.h"
#include "faulty_platform.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

void writeBytes(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string readBytes(const fs::path& p) {
  auto r = Platform::host().readFile(p.string());
  return r.ok() ? *r : std::string("<unreadable>");
}

class SaveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("tmbr-save-" + UntestedRandomString(12));
    work_ = top_ / "app";
    store_ = top_ / "app_tmbr";
    writeBytes(work_ / "ignore.txt", "");
    for (int i = 0; i < 12; ++i) {
      writeBytes(work_ / ("f" + std::to_string(i)), "content " + std::to_string(i % 9));
    }
  }
  void TearDown() override { fs::remove_all(top_); }

  // relative path -> bytes of a save point, read through the store as written.
  std::map<std::string, std::string> contents(const std::string& saveName) {
    std::map<std::string, std::string> out;
    Platform& os = Platform::host();
    auto text = os.readFile(treeFilePath(os, store_.string(), saveName));
    EXPECT_TRUE(text.ok()) << saveName;
    if (!text.ok()) return out;
    auto tree = parseTreeStrict(*text);
    EXPECT_TRUE(tree.has_value()) << saveName;
    if (!tree) return out;
    for (const auto& [key, blob] : *tree) {
      auto bytes = readBlob(os, store_.string(), blob);
      EXPECT_TRUE(bytes.ok()) << key << " -> " << blob;
      out[key] = bytes.ok() ? *bytes : "<missing>";
    }
    return out;
  }

  std::map<std::string, std::string> working() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(work_)) {
      out[e.path().filename().string()] = readBytes(e.path());
    }
    return out;
  }

  std::vector<LogEntry> log() {
    auto text = Platform::host().readFile((store_ / "logs.json").string());
    if (!text.ok()) return {};
    auto entries = parseLog(*text);
    EXPECT_TRUE(entries.has_value()) << "the log must always parse";
    return entries.value_or(std::vector<LogEntry>{});
  }

  fs::path top_, work_, store_;
  std::string output_;
  Console console_{[this](std::string_view t) { output_.append(t); }, false};
};

TEST_F(SaveWriterTest, EveryCrashPointLeavesTheOldOrTheNewSavePoint) {
  Platform& os = Platform::host();
  ASSERT_TRUE(
      innerWriteWithDT(os, console_, "one", work_.string(), store_.string(), "SAVE_1", 0).ok());
  const auto first = contents("SAVE_1");
  ASSERT_EQ(first, working());

  for (int i = 0; i < 12; i += 2)
    writeBytes(work_ / ("f" + std::to_string(i)), "new " + std::to_string(i));
  writeBytes(work_ / "added", "added");
  const auto second = working();

  bool completed = false;
  long crashes = 0;
  for (long budget = 0; budget < 400 && !completed; ++budget) {
    testing::FaultyPlatform faulty(budget);
    Status s =
        innerWriteWithDT(faulty, console_, "two", work_.string(), store_.string(), "SAVE_2", 0);
    completed = s.ok();
    if (!completed) ++crashes;
    // A crash may also cut short a cache, which the save does not wait for
    // nor report: a save that met no crash completes, and one that says it
    // completed has its save point in the log.
    if (!faulty.failed()) {
      EXPECT_TRUE(completed) << "budget " << budget << ": " << s.message();
    }
    const auto entries = log();
    ASSERT_TRUE(entries.size() == 1 || entries.size() == 2) << "budget " << budget;
    EXPECT_EQ(completed, entries.size() == 2) << "budget " << budget << ": " << s.message();
    EXPECT_EQ(contents("SAVE_1"), first) << "budget " << budget;
    if (entries.size() == 2) {
      EXPECT_TRUE(completed) << "the log names SAVE_2 only when the save completed";
      EXPECT_EQ(contents("SAVE_2"), second);
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(crashes, 10);  // blobs, tree and log each had their turn to fail
}

TEST_F(SaveWriterTest, AFailedWriteLeavesTheLogUntouched) {
  Platform& os = Platform::host();
  ASSERT_TRUE(
      innerWriteWithDT(os, console_, "one", work_.string(), store_.string(), "SAVE_1", 0).ok());
  const std::string before = readBytes(store_ / "logs.json");
  writeBytes(work_ / "f0", "changed");
  testing::FaultyPlatform faulty(3);
  Status s =
      innerWriteWithDT(faulty, console_, "two", work_.string(), store_.string(), "SAVE_2", 0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "nothing was saved: writing to the store " + store_.string() +
                             " failed: injected crash");
  EXPECT_EQ(readBytes(store_ / "logs.json"), before);
}

// A save meets a full disk, or another program writing the same store (one
// that takes no lock): it says that nothing was saved, and why, and leaves
// the log and every file it did not make as they were.
TEST_F(SaveWriterTest, FailedSavesSayNothingWasSaved) {
  Platform& os = Platform::host();
  ASSERT_TRUE(
      innerWriteWithDT(os, console_, "one", work_.string(), store_.string(), "SAVE_1", 0).ok());
  const std::string logBefore = readBytes(store_ / "logs.json");
  writeBytes(work_ / "f0", "changed");  // one new blob: files/10.tmbrf
  const fs::path nextBlob = store_ / "files" / "10.tmbrf";

  enum class Trouble { kDiskFull, kBlobNameTaken, kTemporaryRemoved };
  struct Case {
    Trouble trouble;
    std::string message;
  };
  const std::string prefix =
      "nothing was saved: writing to the store " + store_.string() + " failed: ";
  const Case cases[] = {
      {Trouble::kDiskFull, prefix + "no space left on device"},
      {Trouble::kBlobNameTaken,
       prefix + "another program wrote " + nextBlob.string() + " into the store at the same time"},
      {Trouble::kTemporaryRemoved, prefix + "another program changed the store at the same time"},
  };
  class Troubled : public testing::ForwardingPlatform {
   public:
    Trouble trouble;
    fs::path store;
    Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
      if (trouble == Trouble::kDiskFull)
        return Status::Failure("write " + p + ": no space left on device");
      return base_.createNew(p, m);
    }
    // Called just before the new blobs are renamed into place.
    Status syncFiles(const std::vector<std::string>& paths) override {
      if (trouble == Trouble::kBlobNameTaken) writeBytes(store / "files" / "10.tmbrf", "theirs");
      if (trouble == Trouble::kTemporaryRemoved) {
        for (const std::string& p : paths) fs::remove(p);
      }
      return base_.syncFiles(paths);
    }
  };
  for (const Case& c : cases) {
    fs::remove(nextBlob);
    Troubled troubled;
    troubled.trouble = c.trouble;
    troubled.store = store_;
    Status s =
        innerWriteWithDT(troubled, console_, "two", work_.string(), store_.string(), "SAVE_2", 0);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(s.message().find(".tmp-"), std::string::npos) << s.message();
    EXPECT_EQ(readBytes(store_ / "logs.json"), logBefore);
    EXPECT_EQ(readBytes(nextBlob),
              c.trouble == Trouble::kBlobNameTaken ? "theirs" : "<unreadable>");
    EXPECT_FALSE(fs::exists(store_ / "trees" / "SAVE_2.json"));
    // Nor is a temporary file left behind.
    for (const auto& e : fs::directory_iterator(store_)) {
      EXPECT_NE(e.path().filename().string().rfind(".tmp-", 0), 0u) << e.path();
    }
  }
}

// Files are read ahead of the blobs being written: files that cannot be read
// are still reported one by one in walk order, each other file is saved
// with its own bytes, and a save that fails part way stops reading.
TEST_F(SaveWriterTest, FilesReadAheadKeepTheirOrderAndTheirBytes) {
  // Large enough that the files read ahead wait for the writer.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "m" + std::to_string(100 + i);
    writeBytes(work_ / name, std::string(static_cast<size_t>(100000 + 7919 * i),
                                         static_cast<char>('a' + i % 26)) +
                                 name);
  }
  class Unreadable : public testing::ForwardingPlatform {
   public:
    std::atomic<int> creates = 0;  // a save writes its caches on a thread of its own
    int failCreateAt = -1;         // fails that creation of a blob file, when not -1
    Result<std::unique_ptr<ReadableFile>> openRead(const std::string& p) override {
      for (const char* bad : {"m103", "m117", "m130"}) {
        if (p.size() >= 4 && p.compare(p.size() - 4, 4, bad) == 0) {
          return Status::Failure("open " + p + ": injected");
        }
      }
      return base_.openRead(p);
    }
    Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
      if (creates++ == failCreateAt) return Status::Failure("write " + p + ": injected");
      return base_.createNew(p, m);
    }
  };
  Unreadable failing;
  failing.failCreateAt = 20;
  ASSERT_FALSE(
      innerWriteWithDT(failing, console_, "one", work_.string(), store_.string(), "SAVE_1", 0)
          .ok());
  EXPECT_TRUE(log().empty());

  Unreadable host;
  output_.clear();
  ASSERT_TRUE(
      innerWriteWithDT(host, console_, "one", work_.string(), store_.string(), "SAVE_1", 0).ok());
  std::vector<std::string> errors;
  for (size_t at = output_.find("file error:"); at != std::string::npos;
       at = output_.find("file error:", at + 1)) {
    errors.push_back(output_.substr(at, output_.find('\n', at) - at));
  }
  ASSERT_EQ(errors.size(), 3u) << output_;
  EXPECT_NE(errors[0].find("m103: injected"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("m117: injected"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("m130: injected"), std::string::npos) << errors[2];
  std::map<std::string, std::string> want = working();
  for (const char* bad : {"m103", "m117", "m130"}) want.erase(bad);
  EXPECT_EQ(contents("SAVE_1"), want);
}

// A file that the walk saw small but that holds more than the size limit when
// it is read (it grew, or another was put in its place) is a large file: it
// is read no further than the limit and not saved.
TEST_F(SaveWriterTest, AFileThatGrewPastTheLimitIsNotSaved) {
  const fs::path big = work_ / "f3";
  writeBytes(big, std::string(3 * kSizeLimit, 'x'));
  class SmallLooking : public testing::ForwardingPlatform {
   public:
    std::string path;
    Result<FileInfo> lstat(const std::string& p) override {
      Result<FileInfo> info = base_.lstat(p);
      if (info.ok() && p == path) info->size = 10;
      return info;
    }
  } os;
  os.path = big.string();
  ASSERT_TRUE(
      innerWriteWithDT(os, console_, "m", work_.string(), store_.string(), "SAVE_1", 0).ok());
  const auto saved = contents("SAVE_1");
  EXPECT_EQ(saved.count("f3"), 0u);
  EXPECT_EQ(saved.size(), 12u);  // ignore.txt and f0 to f11 but f3
  for (const auto& e : fs::directory_iterator(store_ / "files")) {
    EXPECT_LE(fs::file_size(e.path()), kSizeLimit) << e.path();
  }
}

TEST_F(SaveWriterTest, AFirstSaveFlushesTheFolderThatHoldsTheStore) {
  class Recording : public testing::ForwardingPlatform {
   public:
    std::vector<std::string> flushed;
    Status syncFolder(const std::string& p) override {
      flushed.push_back(p);
      return base_.syncFolder(p);
    }
  };
  for (const char* save : {"SAVE_1", "SAVE_2"}) {
    writeBytes(work_ / "f0", save);
    Recording os;
    ASSERT_TRUE(innerWriteWithDT(os, console_, "m", work_.string(), store_.string(), save, 0).ok());
    ASSERT_FALSE(os.flushed.empty());
    // The store folder's own entry is flushed last, and only by the first save.
    EXPECT_EQ(os.flushed.back() == top_.string(), std::string(save) == "SAVE_1") << save;
  }
}

TEST(SaveMessage, EmptyWhenOnlyWhiteSpace) {
  EXPECT_TRUE(messageIsEmpty(""));
  EXPECT_TRUE(messageIsEmpty(" \t\r\n\xc2\xa0\xe2\x80\x83"));
  EXPECT_FALSE(messageIsEmpty("\n x \n"));
}

}  // namespace
}  // namespace tmbr
