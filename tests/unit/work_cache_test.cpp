#include "core/store/work_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"
#include "core/store/blob_digests.h"
#include "core/store/blob_index.h"
#include "core/store/cache_file.h"
#include "core/store/store.h"
#include "faulty_platform.h"
#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

using testing::ForwardingPlatform;
using testing::TempFolder;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kNow = 1'800'000'000 * kSecond;
constexpr uint64_t kStamp = 99;  // the blob's state when the entry was noted

FileState stateAt(int64_t modifiedNs, uint64_t size = 10) {
  return FileState{size, modifiedNs, modifiedNs, 7, 3, 0100644};
}

class WorkCacheTest : public ::testing::Test {
 protected:
  WorkCacheTest() {
    os.cacheFolder = cache.path();
    store = project.path("app_tmbr");
  }
  // A cache noted at `taken` with one entry: "a.txt" in `state` holds "1.tmbrf".
  void noteOne(const FileState& state, int64_t taken, const std::string& save = "SAVE_1",
               uint64_t digest = 42) {
    WorkCache c = WorkCache::load(os, store, save, digest, taken);
    c.note("a.txt", "1.tmbrf", kStamp, state);
    c.save(os, store, save, digest);
  }
  std::string cacheFile() { return *cacheFilePath(os, store, "work"); }

  TempFolder cache, project;
  ForwardingPlatform os;
  std::string store;
};

TEST_F(WorkCacheTest, TrustsAnEntryOnlyForItsExactStateWellBeforeItWasTaken) {
  const FileState old = stateAt(kNow - 10 * kSecond);
  noteOne(old, kNow);
  struct Case {
    const char* what;
    FileState now;
    const char* blob;
    bool trusted;
  };
  FileState otherSize = old;
  otherSize.size = 11;
  FileState otherInode = old;
  otherInode.fileId = 8;
  FileState otherMode = old;
  otherMode.mode = 0100755;
  FileState otherChange = old;
  otherChange.changedNs += 1;
  const Case cases[] = {
      {"the same state", old, "1.tmbrf", true},
      {"another blob in the tree", old, "2.tmbrf", false},
      {"another size", otherSize, "1.tmbrf", false},
      {"another file (renamed over)", otherInode, "1.tmbrf", false},
      {"another mode", otherMode, "1.tmbrf", false},
      {"changed (old time put back)", otherChange, "1.tmbrf", false},
      {"no state (a link)", FileState{}, "1.tmbrf", false},
  };
  WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  for (const Case& k : cases) {
    EXPECT_EQ(c.knownToHold("a.txt", k.blob, kStamp, k.now), k.trusted) << k.what;
  }
  EXPECT_FALSE(c.knownToHold("b.txt", "1.tmbrf", kStamp, old));
  EXPECT_FALSE(c.knownToHold("a.txt", "1.tmbrf", kStamp + 1, old)) << "the blob was rewritten";
  EXPECT_EQ(c.knownBlob("a.txt", old).blob, "1.tmbrf");
  EXPECT_EQ(c.knownBlob("a.txt", old).blobStamp, kStamp);
  EXPECT_EQ(c.knownBlob("a.txt", otherSize).blob, "");
}

TEST_F(WorkCacheTest, AFileTouchedWithinATickOfTheEntryIsNeverTrusted) {
  // Written 1 s before the entry was taken: it may change again within the
  // same tick of a coarse clock without its state showing it.
  const FileState racy = stateAt(kNow - kSecond);
  noteOne(racy, kNow);
  WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, kNow + 60 * kSecond);
  EXPECT_FALSE(c.knownToHold("a.txt", "1.tmbrf", kStamp, racy));
  // Noted again by a later command, the same state is trusted from then on.
  c.note("a.txt", "1.tmbrf", kStamp, racy);
  c.save(os, store, "SAVE_1", 42);
  WorkCache later = WorkCache::load(os, store, "SAVE_1", 42, kNow + 61 * kSecond);
  EXPECT_TRUE(later.knownToHold("a.txt", "1.tmbrf", kStamp, racy));
}

TEST_F(WorkCacheTest, ACacheForAnotherStateOfTheStoreOrDamagedHoldsNothing) {
  const FileState old = stateAt(kNow - 10 * kSecond);
  noteOne(old, kNow);
  const std::string good = os.readFile(cacheFile()).value();
  ASSERT_GT(good.size(), 40u);
  auto trustedWith = [&](const std::string& bytes, const std::string& save, uint64_t digest) {
    {
      std::ofstream out(cacheFile(), std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    WorkCache c = WorkCache::load(os, store, save, digest, kNow + kSecond);
    return c.knownToHold("a.txt", "1.tmbrf", kStamp, old);
  };
  EXPECT_TRUE(trustedWith(good, "SAVE_1", 42));
  EXPECT_FALSE(trustedWith(good, "SAVE_2", 42)) << "another save point";
  EXPECT_FALSE(trustedWith(good, "SAVE_1", 43)) << "another tree under the same name";
  EXPECT_FALSE(trustedWith(good.substr(0, good.size() - 9), "SAVE_1", 42)) << "truncated";
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  EXPECT_FALSE(trustedWith(flipped, "SAVE_1", 42)) << "garbled";
  std::string newer = good;
  newer[8] = 3;  // a later format version
  EXPECT_FALSE(trustedWith(newer, "SAVE_1", 42)) << "another version";
  EXPECT_FALSE(trustedWith("", "SAVE_1", 42)) << "empty";

  // The cache of another store never answers for this one.
  const std::string other = project.path("other_tmbr");
  std::filesystem::copy_file(cacheFile(), *cacheFilePath(os, other, "work"));
  WorkCache c = WorkCache::load(os, other, "SAVE_1", 42, kNow + kSecond);
  EXPECT_FALSE(c.knownToHold("a.txt", "1.tmbrf", kStamp, old));
}

TEST_F(WorkCacheTest, KeepsOnlyWhatTheLastCommandNoted) {
  const FileState old = stateAt(kNow - 10 * kSecond);
  WorkCache first = WorkCache::load(os, store, "SAVE_1", 42, kNow);
  first.note("a.txt", "1.tmbrf", kStamp, old);
  first.note("b.txt", "2.tmbrf", kStamp, old);
  first.save(os, store, "SAVE_1", 42);
  WorkCache second = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  EXPECT_TRUE(second.knownToHold("b.txt", "2.tmbrf", kStamp, old));
  second.note("a.txt", "1.tmbrf", kStamp, old);  // b.txt changed: not noted
  second.save(os, store, "SAVE_1", 42);
  WorkCache third = WorkCache::load(os, store, "SAVE_1", 42, kNow + 2 * kSecond);
  EXPECT_TRUE(third.knownToHold("a.txt", "1.tmbrf", kStamp, old));
  EXPECT_FALSE(third.knownToHold("b.txt", "2.tmbrf", kStamp, old));
}

// Entries are found whatever the order of the questions: in key order (the
// usual one), backwards, with gaps, for keys a cache does not hold, and
// taking turns between two caches, on two threads.
TEST_F(WorkCacheTest, FindsEachEntryWhateverTheOrderOfTheQuestions) {
  const FileState old = stateAt(kNow - 10 * kSecond);
  auto key = [](int i) { return "k" + std::to_string(100 + i) + ".txt"; };
  auto blob = [](int i, int side) { return std::to_string(side * 1000 + i) + ".tmbrf"; };
  // Cache 0 holds keys 0..39; cache 1 every third of them.
  const std::string stores[] = {store, project.path("lib_tmbr")};
  auto holds = [](int c, int i) { return c == 0 || i % 3 == 0; };
  for (int c = 0; c < 2; ++c) {
    WorkCache w = WorkCache::load(os, stores[c], "SAVE_1", 42, kNow);
    for (int i = 0; i < 40; ++i) {
      if (holds(c, i)) w.note(key(i), blob(i, c), kStamp, old);
    }
    w.save(os, stores[c], "SAVE_1", 42);
  }
  const WorkCache caches[] = {WorkCache::load(os, stores[0], "SAVE_1", 42, kNow + kSecond),
                              WorkCache::load(os, stores[1], "SAVE_1", 42, kNow + kSecond)};
  std::vector<int> order;
  for (int i = 0; i < 40; ++i) order.push_back(i);
  for (int i = 39; i >= 0; --i) order.push_back(i);
  for (int i = 0; i < 40; i += 5) order.push_back(i);
  for (int i = 0; i < 40; i += 2) order.push_back(i);
  auto ask = [&](int c, int i) {
    const WorkCache& w = caches[c];
    const WorkCache::Looked looked = w.lookUp(key(i));
    const std::optional<size_t> at =
        holds(c, i) ? std::optional<size_t>(c == 0 ? i : i / 3) : std::nullopt;
    EXPECT_EQ(looked.entry, at) << "cache " << c << ", key " << key(i);
    EXPECT_EQ(w.knownToHold(looked, blob(i, c), kStamp, old), holds(c, i)) << key(i);
    EXPECT_FALSE(w.knownToHold(key(i), blob(i + 1, c), kStamp, old)) << key(i);
    EXPECT_FALSE(w.lookUp(key(i) + "x").entry.has_value());
  };
  auto askAll = [&] {
    for (int i : order) ask(0, i);
    for (int i : order) ask(1, i);
    for (int i : order) {
      ask(0, i);
      ask(1, i);
    }
  };
  askAll();
  std::thread other(askAll);
  askAll();
  other.join();
}

// Notes handed over at saving write the very file that noting them one by
// one writes; one without a known state notes nothing; and a cache that
// they would not change is not written again.
TEST_F(WorkCacheTest, NotesHandedOverAtSavingWriteWhatNotingThemWrites) {
  const FileState old = stateAt(kNow - 10 * kSecond);
  const FileState unknown{};
  const std::vector<WorkCache::Note> notes = {{"b.txt", "2.tmbrf", kStamp, &old},
                                              {"a-b.txt", "3.tmbrf", kStamp, &old},
                                              {"c.txt", "4.tmbrf", kStamp, &unknown},
                                              {"d.txt", "5.tmbrf", kStamp, nullptr},
                                              {"a.txt", "1.tmbrf", kStamp, &old}};
  auto read = [this] {
    Result<std::string> bytes = os.readFile(cacheFile());
    return bytes.ok() ? *bytes : std::string();
  };
  WorkCache one = WorkCache::load(os, store, "SAVE_1", 42, kNow);
  for (const WorkCache::Note& n : notes) {
    if (n.state != nullptr) one.note(n.key, n.blob, n.blobStamp, *n.state);
  }
  one.save(os, store, "SAVE_1", 42);
  const std::string noted = read();
  ASSERT_FALSE(noted.empty());
  std::filesystem::remove(cacheFile());
  auto handOver = [&](int64_t started) {
    WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, started);
    c.saveNotes(os, store, "SAVE_1", 42, 0, notes.size(), [&](size_t i) { return notes[i]; });
  };
  handOver(kNow);
  EXPECT_EQ(read(), noted);
  WorkCache loaded = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  EXPECT_TRUE(loaded.knownToHold("a-b.txt", "3.tmbrf", kStamp, old));
  EXPECT_FALSE(loaded.knownToHold("c.txt", "4.tmbrf", kStamp, old));
  // The same notes a second later: nothing new, so the file stays as it was
  // (written again, it would say it was taken a second later).
  handOver(kNow + kSecond);
  EXPECT_EQ(read(), noted);
  // One note less is something new.
  WorkCache fewer = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  fewer.saveNotes(os, store, "SAVE_1", 42, 0, notes.size() - 1, [&](size_t i) { return notes[i]; });
  WorkCache after = WorkCache::load(os, store, "SAVE_1", 42, kNow + 2 * kSecond);
  EXPECT_FALSE(after.knownToHold("a.txt", "1.tmbrf", kStamp, old));
  EXPECT_TRUE(after.knownToHold("b.txt", "2.tmbrf", kStamp, old));
}

// A cache vouches for the blob states its entries noted while the files
// folder is in the state it kept, and otherwise for each blob that a listing
// tells as the very file it noted (by its file number). The folder's state
// is part of what a cache says, so the same notes with another state are
// written again.
TEST_F(WorkCacheTest, VouchesForABlobInTheFolderStateItKeptOrAsTheFileItNoted) {
  constexpr uint64_t kFolder = 0x5eed;
  const FileState old = stateAt(kNow - 10 * kSecond);
  const std::vector<WorkCache::Note> notes = {{"a.txt", "1.tmbrf", kStamp, &old, 501},
                                              {"b.txt", "2.tmbrf", kStamp, &old, 502},
                                              {"c.txt", "3.tmbrf", kStamp, &old, 0}};
  auto saveWith = [&](uint64_t folder, int64_t started) {
    WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, started);
    c.saveNotes(os, store, "SAVE_1", 42, folder, notes.size(), [&](size_t i) { return notes[i]; });
  };
  using Noted = std::optional<WorkCache::NotedBlob>;
  saveWith(kFolder, kNow);
  WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  EXPECT_TRUE(c.blobsAsNoted(kFolder));
  EXPECT_FALSE(c.blobsAsNoted(kFolder + 1)) << "the folder changed";
  EXPECT_FALSE(c.blobsAsNoted(0)) << "the folder could not be told";
  EXPECT_EQ(c.vouchedBlob("a.txt", "1.tmbrf"), Noted()) << "not yet vouched for";
  c.vouchForBlobs(kFolder, nullptr);
  EXPECT_EQ(c.vouchedBlob("a.txt", "1.tmbrf"), Noted({kStamp, 501}));
  EXPECT_EQ(c.vouchedBlob("c.txt", "3.tmbrf"), Noted({kStamp, 0}));
  EXPECT_EQ(c.vouchedBlob("a.txt", "2.tmbrf"), Noted()) << "another blob";
  EXPECT_EQ(c.vouchedBlob("d.txt", "1.tmbrf"), Noted()) << "no entry";

  // The folder in another state: a blob is vouched for only as the file it
  // noted. 2.tmbrf was renamed over (another file number); 3.tmbrf's number
  // was never known.
  BlobListing listing;
  for (const auto& [name, number] : std::vector<std::pair<std::string, uint64_t>>{
           {"1.tmbrf", 501}, {"2.tmbrf", 999}, {"3.tmbrf", 7}}) {
    FolderEntry e;
    e.name = name;
    e.kindOnly = true;
    e.info.kind = FileKind::kRegular;
    e.info.fileId = number;
    listing.add(e);
  }
  c.vouchForBlobs(kFolder + 1, &listing);
  EXPECT_EQ(c.vouchedBlob("a.txt", "1.tmbrf"), Noted({kStamp, 501}));
  EXPECT_EQ(c.vouchedBlob("b.txt", "2.tmbrf"), Noted()) << "renamed over";
  EXPECT_EQ(c.vouchedBlob("c.txt", "3.tmbrf"), Noted()) << "its number unknown";
  std::vector<std::string> told;
  c.forEachVouchedBlob([&](std::string_view blob, const WorkCache::NotedBlob& n, uint64_t size) {
    told.push_back(std::string(blob) + " " + std::to_string(n.fileId) + " " + std::to_string(size));
  });
  EXPECT_EQ(told, std::vector<std::string>{"1.tmbrf 501 10"});
  c.vouchForBlobs(kFolder + 1, nullptr);
  EXPECT_EQ(c.vouchedBlob("a.txt", "1.tmbrf"), Noted()) << "no listing, another state";

  // The same notes in a folder state that could not be kept: written again,
  // and no longer vouching for every blob.
  saveWith(0, kNow + kSecond);
  WorkCache unkept = WorkCache::load(os, store, "SAVE_1", 42, kNow + 2 * kSecond);
  EXPECT_FALSE(unkept.blobsAsNoted(0));
  EXPECT_FALSE(unkept.blobsAsNoted(kFolder));
  EXPECT_TRUE(unkept.knownToHold("a.txt", "1.tmbrf", kStamp, old));

  // Loaded before the tree is read, it holds only for the tree it was made for.
  saveWith(kFolder, kNow + 2 * kSecond);
  WorkCache anyTree = WorkCache::loadForAnyTree(os, store, "SAVE_1", kNow + 3 * kSecond);
  EXPECT_TRUE(anyTree.blobsAsNoted(kFolder));
  anyTree.keepOnlyFor(42);
  EXPECT_TRUE(anyTree.knownToHold("a.txt", "1.tmbrf", kStamp, old));
  anyTree.keepOnlyFor(43);
  EXPECT_FALSE(anyTree.loaded()) << "another tree under the same name";
  EXPECT_FALSE(anyTree.blobsAsNoted(kFolder));
  EXPECT_FALSE(anyTree.knownToHold("a.txt", "1.tmbrf", kStamp, old));
  EXPECT_FALSE(WorkCache::loadForAnyTree(os, store, "SAVE_2", kNow).loaded());
}

TEST_F(WorkCacheTest, ACacheFolderThatCannotBeWrittenOnlyMeansNoCache) {
  os.cacheFolder = project.path("a-file");
  { std::ofstream(project.path("a-file")) << "not a folder"; }
  const FileState old = stateAt(kNow - 10 * kSecond);
  noteOne(old, kNow);
  WorkCache c = WorkCache::load(os, store, "SAVE_1", 42, kNow + kSecond);
  EXPECT_FALSE(c.knownToHold("a.txt", "1.tmbrf", kStamp, old));
}

// A cache written a piece at a time has exactly the bytes of one written
// whole, and an interrupted write leaves the old file in place.
TEST(CacheFile, WrittenAPieceAtATimeItIsTheWholeFileOrTheOldOne) {
  auto fill = [](CacheWriter& w) {
    for (uint32_t i = 0; i < 30'000; ++i) {  // about 600 KB: several pieces
      w.text("entry " + std::to_string(i));
      w.u64(uint64_t{i} * 0x9E3779B97F4A7C15ull);
      w.u32(i);
    }
  };
  CacheWriter whole("TESTTEST", 7);
  fill(whole);
  const std::string expected = whole.finish();

  TempFolder dir;
  const std::string path = dir.write("c/test.work", "old");
  writeCacheFile(Platform::host(), path, "TESTTEST", 7, fill);
  EXPECT_TRUE(TempFolder::read(path) == expected);

  bool completed = false;
  long interruptions = 0;
  for (long budget = 0; budget < 100 && !completed; ++budget) {
    dir.write("c/test.work", "old");
    testing::FaultyPlatform faulty(budget);
    writeCacheFile(faulty, path, "TESTTEST", 7, fill);
    completed = !faulty.failed();
    if (!completed) ++interruptions;
    const std::string now = TempFolder::read(path);
    EXPECT_TRUE(now == "old" || (completed && now == expected)) << "budget " << budget;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(interruptions, 3);
}

// A cache made beside other work replaces the old one only when it is let.
TEST(CacheFile, ReplacesTheOldOneOnlyWhenLet) {
  auto fill = [](CacheWriter& w) { w.text("new"); };
  for (const bool let : {false, true}) {
    TempFolder dir;
    const std::string path = dir.write("c/test.work", "old");
    int asked = 0;
    writeCacheFile(Platform::host(), path, "TESTTEST", 7, fill, [&] {
      ++asked;
      // Asked once the new file is complete: it is beside the old one.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("c")),
                              std::filesystem::directory_iterator()),
                2);
      return let;
    });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(TempFolder::read(path) == "old", !let);
    // Nothing is left beside it either way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path("c")),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// Which blob a file known to hold a stored blob's bytes gets, told from
// the digests alone: the first of its size in name order with those bytes,
// or no answer where an earlier blob of that size would need reading.
TEST_F(WorkCacheTest, TheFirstBlobHoldingKnownBytesIsToldWithoutReading) {
  const struct {
    const char* name;
    const char* bytes;
    bool digestKnown;
    bool first;  // firstHolding gives the blob itself
  } blobs[] = {
      {"1.tmbrf", "aaa", true, true},  {"2.tmbrf", "bbb", true, true},
      {"3.tmbrf", "aaa", true, false},  // 1.tmbrf holds its bytes first
      {"4.tmbrf", "ccc", true, true},  {"5.tmbrf", "ddd", false, false},
      {"6.tmbrf", "eee", true, false},  // 5.tmbrf would need reading
      {"7.tmbrf", "zz", true, true},    // another size
  };
  for (const auto& b : blobs) project.write("app_tmbr/files/" + std::string(b.name), b.bytes);
  Result<std::vector<FolderEntry>> listed =
      os.listFolderInfo(filesFolderPath(os, store), /*followLinks=*/true);
  ASSERT_TRUE(listed.ok());
  std::map<std::string, uint64_t> stamps;
  for (const FolderEntry& e : *listed) stamps[e.name] = stampOf(fileStateOf(e.info));
  BlobDigests noted;
  for (const auto& b : blobs) {
    if (b.digestKnown) noted.note(b.name, stamps.at(b.name), contentDigest(b.bytes));
  }
  noted.save(os, store);

  BlobDigests digests = BlobDigests::load(os, store);
  std::string printed;
  Console console([&](std::string_view t) { printed.append(t); }, false);
  BlobIndex index(os, console, store, &digests);
  for (const auto& b : blobs) {
    const std::optional<std::string> first = index.firstHolding(b.name, stamps.at(b.name));
    EXPECT_EQ(first.has_value(), b.first) << b.name;
    if (first) {
      EXPECT_EQ(*first, b.name);
    }
  }
  EXPECT_FALSE(index.firstHolding("1.tmbrf", stamps.at("1.tmbrf") + 1));  // its state changed
  EXPECT_FALSE(index.firstHolding("9.tmbrf", stamps.at("1.tmbrf")));
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace tmbr
