#include "core/store/tree_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/selection/file_selection.h"
#include "core/store/unpack.h"
#include "forwarding_platform.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

class TreeIndexTest : public ::testing::Test {
 protected:
  TreeIndexTest() {
    os_.cacheFolder = top_.path("cache");
    // Every tree file is then long settled.
    os_.fixedNow = std::chrono::system_clock::now() + std::chrono::hours(1);
  }

  std::string cacheFile() const {
    const std::string folder = top_.path("cache/tamberlock");
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      if (e.path().extension() == ".trees") return e.path().string();
    }
    return {};
  }

  static std::vector<TreeRun> someRuns(int n) {
    std::vector<TreeRun> runs;
    for (int i = 0; i < n; ++i) {
      runs.push_back(TreeRun{i == 0 ? "" : "g" + std::to_string(i), static_cast<uint64_t>(10 * i),
                             static_cast<uint64_t>(10 * i + 5)});
    }
    return runs;
  }

  testing::TempFolder top_;
  testing::ForwardingPlatform os_;
  const std::string store_ = top_.makeFolder("app_tmbr");
};

TEST_F(TreeIndexTest, AnIndexHoldsForItsTreeInTheStateItWasReadInOnly) {
  TreeIndexes noted;
  noted.note("SAVE_1", 11, 1000, someRuns(3));
  noted.note("SAVE_2", 22, 2000, someRuns(2));
  noted.save(os_, store_);
  ASSERT_FALSE(cacheFile().empty());

  const TreeIndexes loaded = TreeIndexes::load(os_, store_);
  const std::vector<TreeRun>* one = loaded.find("SAVE_1", 11, 1000);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(*one, someRuns(3));
  ASSERT_NE(loaded.find("SAVE_2", 22, 2000), nullptr);
  EXPECT_EQ(*loaded.find("SAVE_2", 22, 2000), someRuns(2));
  EXPECT_EQ(loaded.find("SAVE_1", 12, 1000), nullptr);  // another state
  EXPECT_EQ(loaded.find("SAVE_1", 11, 1001), nullptr);
  EXPECT_EQ(loaded.find("SAVE_3", 11, 1000), nullptr);
  EXPECT_EQ(loaded.find("SAVE_1", 0, 1000), nullptr);  // no state known

  // Another store's caches lie elsewhere, and a file moved over them is
  // not taken.
  const std::string other = top_.makeFolder("other_tmbr");
  EXPECT_EQ(TreeIndexes::load(os_, other).find("SAVE_1", 11, 1000), nullptr);
}

TEST_F(TreeIndexTest, ADamagedCacheIsNoCache) {
  TreeIndexes noted;
  noted.note("SAVE_1", 11, 1000, someRuns(3));
  noted.save(os_, store_);
  const std::string path = cacheFile();
  ASSERT_FALSE(path.empty());
  const std::string whole = testing::TempFolder::read(path);
  struct Case {
    const char* what;
    std::string bytes;
  };
  std::string garbled = whole;
  garbled[garbled.size() / 2] ^= 0x5a;
  std::string newer = whole;
  newer[8] = 9;
  const Case cases[] = {
      {"truncated", whole.substr(0, whole.size() / 2)},
      {"garbled", garbled},
      {"newer version", newer},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(os_.writeFile(path, c.bytes, 0600).ok());
    EXPECT_EQ(TreeIndexes::load(os_, store_).find("SAVE_1", 11, 1000), nullptr) << c.what;
  }
}

TEST_F(TreeIndexTest, KeepsTheTreesNotedLast) {
  for (int i = 1; i <= 20; ++i) {
    TreeIndexes cache = TreeIndexes::load(os_, store_);
    cache.note("SAVE_" + std::to_string(i), static_cast<uint64_t>(100 + i), 1000, someRuns(2));
    cache.save(os_, store_);
  }
  const TreeIndexes loaded = TreeIndexes::load(os_, store_);
  for (int i = 1; i <= 20; ++i) {
    const bool kept = i > 20 - static_cast<int>(TreeIndexes::kMostTrees);
    EXPECT_EQ(
        loaded.find("SAVE_" + std::to_string(i), static_cast<uint64_t>(100 + i), 1000) != nullptr,
        kept)
        << i;
  }
}

TEST_F(TreeIndexTest, OnlyAnIndexFarSmallerThanItsTreeIsWorthKeeping) {
  EXPECT_TRUE(worthIndexing(someRuns(3), 10000));
  EXPECT_FALSE(worthIndexing(someRuns(3), 300));  // about as large as the tree
  EXPECT_FALSE(worthIndexing({}, 10000));
  EXPECT_FALSE(worthIndexing(someRuns(5000), uint64_t{1} << 40));  // too large to read each time
}

// A platform that tells the state a test chose for one file, whatever
// happens to it: a change the file's state does not show.
class StateKept : public testing::ForwardingPlatform {
 public:
  std::string path;
  std::optional<FileInfo> kept;
  Result<FileInfo> stat(const std::string& p) override {
    if (p == path && kept) return *kept;
    return base_.stat(p);
  }
};

class SavedFileThroughIndexTest : public ::testing::Test {
 protected:
  SavedFileThroughIndexTest() {
    os_.cacheFolder = top_.path("cache");
    os_.fixedNow = std::chrono::system_clock::now() + std::chrono::hours(1);
  }

  // Members enough under one first name for an index to be worth keeping.
  static std::string filler() {
    std::string members;
    for (int i = 0; i < 300; ++i) {
      members += ",\"zz/" + std::to_string(1000 + i) + "\":\"2.tmbrf\"";
    }
    return members;
  }

  std::string store(const std::string& tree) {
    top_.write("app_tmbr/logs.json", R"([{"datetime":"d","msg":"m","name":"SAVE_1"}])");
    treePath_ = top_.write("app_tmbr/trees/SAVE_1.json", tree);
    top_.write("app_tmbr/files/1.tmbrf", "one");
    top_.write("app_tmbr/files/2.tmbrf", "");
    top_.write("app_tmbr/files/3.tmbrf", "three");
    return top_.path("app_tmbr");
  }

  bool indexed(Platform& os, const std::string& s) {
    Result<FileInfo> info = os.stat(treePath_);
    if (!info.ok()) return false;
    const FileState state = fileStateOf(*info);
    return TreeIndexes::load(os, s).find("SAVE_1", stampOf(state), state.size) != nullptr;
  }

  // Writes the tree file anew with a time of its own: two writes within one
  // tick of the file system's clock could leave the same state.
  void rewrite(const std::string& tree, int version) {
    top_.write("app_tmbr/trees/SAVE_1.json", tree);
    std::filesystem::last_write_time(
        treePath_, std::filesystem::file_time_type::clock::now() - std::chrono::hours(version));
  }

  Result<SavedFile> read(Platform& os, const std::string& s, const std::string& name) {
    return readSavedFile(os, console_, s, "SAVE_1", name);
  }

  testing::TempFolder top_;
  std::string treePath_;
  std::string out_;
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
  StateKept os_;
};

// Every answer read through the index is the one the whole tree gives:
// keys under the asked file's first name in any spelling the host folds
// together, and keys that are not plain, which can land anywhere.
TEST_F(SavedFileThroughIndexTest, AnswersAsTheWholeTreeDoes) {
  const std::string tree = R"({"../up":"1.tmbrf","A.TXT":"3.tmbrf","SRC/f":"3.tmbrf",)"
                           R"("a.txt":"1.tmbrf","a/../src/g":"3.tmbrf","m/x":"9.tmbrf",)"
                           R"("src/f":"1.tmbrf","src/g":"2.tmbrf","src/h/i":"1.tmbrf",)"
                           R"("x/./src/j":"3.tmbrf")" +
                           filler() + "}";
  const std::string s = store(tree);
  const std::vector<std::string> names = {"a.txt",   "A.TXT",   "src/f", "SRC/f", "src/g",
                                          "x/src/j", "src/h/i", "src/h", "m/x",   "missing",
                                          "zz/1000", "../up",   "zz"};
  // Without the cache first: the answers to match.
  std::vector<std::string> expected;
  testing::ForwardingPlatform plain;
  plain.cacheFolder = std::string();  // no cache folder: nothing remembered
  plain.fixedNow = os_.fixedNow;
  for (const std::string& name : names) {
    out_.clear();
    Result<SavedFile> r = read(plain, s, name);
    ASSERT_TRUE(r.ok()) << name;
    expected.push_back(std::to_string(r->found) + ":" + r->bytes + ":" + out_);
  }
  ASSERT_FALSE(indexed(os_, s));
  for (int round = 0; round < 2; ++round) {  // the first notes the index, the second uses it
    for (size_t i = 0; i < names.size(); ++i) {
      out_.clear();
      Result<SavedFile> r = read(os_, s, names[i]);
      ASSERT_TRUE(r.ok()) << names[i];
      EXPECT_EQ(std::to_string(r->found) + ":" + r->bytes + ":" + out_, expected[i])
          << "round " << round << " " << names[i];
    }
    EXPECT_TRUE(indexed(os_, s));
  }
}

TEST_F(SavedFileThroughIndexTest, ReadsOnlyTheMembersItNeedsWhileTheTreeKeepsItsState) {
  const std::string tree = R"({"a/f":"1.tmbrf","b/f":"3.tmbrf")" + filler() + "}";
  const std::string s = store(tree);
  os_.path = treePath_;
  Result<FileInfo> info = os_.stat(treePath_);
  ASSERT_TRUE(info.ok());
  os_.kept = *info;
  ASSERT_EQ(read(os_, s, "b/f")->bytes, "three");
  ASSERT_TRUE(indexed(os_, s));

  // A member under another first name is spoilt while the file keeps its
  // state: the whole file is no longer a tree (it would yield nothing), but
  // the index never reads that part.
  std::string spoilt = tree;
  spoilt.replace(spoilt.find(R"("zz/1100")"), 1, "!");
  ASSERT_EQ(spoilt.size(), tree.size());
  rewrite(spoilt, 1);
  EXPECT_EQ(read(os_, s, "b/f")->bytes, "three");
  os_.kept.reset();
  EXPECT_FALSE(read(os_, s, "b/f")->found);  // in its new state, read whole

  // A tree file written anew (its state changes): a member under another
  // first name now lands on the same file and, as it comes first, claims
  // it. The whole file is read, and gives the index that answers next.
  std::string changed = tree;
  changed.replace(changed.find("zz/1100"), 7, "b/././f");
  rewrite(changed, 2);
  for (int round = 0; round < 2; ++round) {
    Result<SavedFile> after = read(os_, s, "b/f");
    ASSERT_TRUE(after.ok());
    EXPECT_TRUE(after->found) << round;
    EXPECT_EQ(after->bytes, "") << round;  // blob 2, of the key that claimed the place
    EXPECT_TRUE(indexed(os_, s)) << round;
  }
}

TEST_F(SavedFileThroughIndexTest, ATreeChangedWithinATickOfTheReadIsNotIndexed) {
  const std::string s = store(R"({"a/f":"1.tmbrf")" + filler() + "}");
  os_.fixedNow.reset();  // the file was written just now
  ASSERT_EQ(read(os_, s, "a/f")->bytes, "one");
  EXPECT_FALSE(indexed(os_, s));
}

}  // namespace
}  // namespace tmbr
