/*
 * Checks how a save point turns back into files: unpacked whole, read one file at a time, or
 * copied out next to the project, and how a working folder is cleared before a restore. The tests
 * write a small store by hand into a temporary folder, call the functions on it and compare both
 * the files on disk and the text sent to the console. Two kinds of failure are kept apart: a save
 * point that cannot be found comes back as a status, while trouble with one tree entry becomes an
 * "os: " line and the other entries still go through. Platform subclasses imitate a full disk and
 * refused reads and removals.
 */
#include "core/store/unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/quoting.h"
#include "core/console.h"
#include "core/store/restore.h"
#include "core/store/tree_keys.h"
#include "forwarding_platform.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so files and console text never carry over from
// one test to the next. The project "app" and its store "app_tmbr" sit side by side in the
// temporary folder.
class UnpackTest : public ::testing::Test {
 protected:
  // A store with one save point whose tree file is `tree` and blobs 1 and 2.
  std::string store(const std::string& tree, const std::string& name = "SAVE_1") {
    // A second call in the same test replaces the log and the blobs, and the tree too if the name
    // is the same. The loop over cases in ReadSavedFileMatchesUnpacking relies on this.
    top_.write("app_tmbr/logs.json", R"([{"datetime":"d","msg":"m","name":")" + name + R"("}])");
    top_.write("app_tmbr/trees/" + name + ".json", tree);
    top_.write("app_tmbr/files/1.tmbrf", "one");
    // The empty blob lets a test tell a file that was written with no bytes from one that was not
    // written.
    top_.write("app_tmbr/files/2.tmbrf", "");
    return top_.path("app_tmbr");
  }
  std::string work() { return top_.makeFolder("app"); }

  testing::TempFolder top_;
  // Gathers all console output of a test. It grows until a test clears it, so an exact comparison
  // covers everything printed since then.
  std::string out_;
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
  Platform& os_ = Platform::host();
};

TEST_F(UnpackTest, UnpacksEveryMemberAndReportsMissingBlobs) {
  // Two members cannot become files: "src/deep/m.txt" names blob 9, which store() does not write,
  // and "n.txt" has a number where a blob name belongs.
  const std::string s =
      store(R"({"a.txt":"1.tmbrf","src/e.txt":"2.tmbrf","src/deep/m.txt":"9.tmbrf",
                                 "n.txt":7,"c.txt":"1.tmbrf"})");
  const std::string target = top_.path("out/x");
  EXPECT_TRUE(readFromStore(os_, console_, s, target, "SAVE_1").ok());
  EXPECT_EQ(testing::TempFolder::read(target + "/a.txt"), "one");
  EXPECT_EQ(testing::TempFolder::read(target + "/c.txt"), "one");
  EXPECT_TRUE(fs::is_regular_file(target + "/src/e.txt"));
  EXPECT_EQ(fs::file_size(target + "/src/e.txt"), 0u);
  // The parent folder must not appear either, so a blob that cannot be read leaves no empty
  // "src/deep" behind.
  EXPECT_FALSE(fs::exists(target + "/src/deep"));
  EXPECT_FALSE(fs::exists(target + "/n.txt"));
  // The host's own text for a missing file.
  const std::string missing = top_.path("app_tmbr/files/9.tmbrf");
  // Equality, not a search: the missing blob gives one line and the numeric member is passed over
  // in silence.
  EXPECT_EQ(out_, "os: " + os_.readFile(missing).status().message() + "\n");
  EXPECT_NE(out_.find(missing), std::string::npos);
}

TEST_F(UnpackTest, NoTreeFileOrNameThatIsNotPlain) {
  const std::string s = store("{}");
  // "SAVE_9" is a plain name without a tree file; the other three are not plain names. All four
  // must give the same answer.
  for (const char* name : {"SAVE_9", "..", "a/b", ""}) {
    out_.clear();
    // The name itself stays out of the target path, since ".." or "a/b" would move it. The three
    // names that are not plain share "t-x"; for the empty one, name[0] is the terminating zero,
    // which may be read.
    const std::string target = top_.path(std::string("t-") + (name[0] == 'S' ? "9" : "x"));
    Status lookup = readFromStore(os_, console_, s, target, name);
    EXPECT_TRUE(lookup.isNotFound()) << name;
    EXPECT_EQ(lookup.message(), "no log with this name") << name;
    EXPECT_EQ(out_, "") << name;  // the command says it
    // The target folder is made even though the lookup fails.
    EXPECT_TRUE(fs::is_directory(target)) << name;
    EXPECT_TRUE(fs::is_empty(target)) << name;
  }
}

TEST_F(UnpackTest, InvalidTreeYieldsNothingAndUnreadableTreeIsAnOsLine) {
  const std::string s = store("not json");
  // The save point exists, so the lookup succeeds; a tree that does not parse counts as one
  // without entries and prints nothing.
  EXPECT_TRUE(readFromStore(os_, console_, s, top_.path("t"), "SAVE_1").ok());
  EXPECT_EQ(out_, "");
  EXPECT_TRUE(fs::is_empty(top_.path("t")));
  top_.makeFolder("app_tmbr/trees/SAVE_2.json");  // exists, cannot be read
  // A folder in place of the tree file makes the read fail for a reason other than absence. The
  // lookup therefore stays ok and the host's error goes to the console.
  EXPECT_TRUE(readFromStore(os_, console_, s, top_.path("t2"), "SAVE_2").ok());
  EXPECT_EQ(out_.rfind("os: ", 0), 0u) << out_;
}

TEST_F(UnpackTest, NeverWritesOutsideTheUnpackFolder) {
  const std::string outside = top_.makeFolder("outside");
  const std::string target = top_.makeFolder("t");
  // False where the host does not let the test make links. The second link points at a file that
  // does not exist, so a write through it would create "outside/f.txt" and show up below.
  const bool links =
      testing::TempFolder::makeLink(outside, top_.path("t/link"), true) &&
      testing::TempFolder::makeLink(top_.path("outside/f.txt"), top_.path("t/f-link"));
  // Without the links, "link/in.txt" and "f-link" would be ordinary keys and be written, so the
  // second tree leaves them out. "ok/../fine.txt" steps up but stays inside, so it is accepted as
  // "fine.txt". The key "x" is harmless; its blob name is what gets refused.
  const std::string s = store(links ? R"({"../escape.txt":"1.tmbrf","/abs.txt":"1.tmbrf",
      "a/../../up.txt":"1.tmbrf","link/in.txt":"1.tmbrf","f-link":"1.tmbrf",
      "ok/../fine.txt":"1.tmbrf","x":"../app_tmbr/logs.json"})"
                                    : R"({"../escape.txt":"1.tmbrf","/abs.txt":"1.tmbrf",
      "a/../../up.txt":"1.tmbrf","ok/../fine.txt":"1.tmbrf","x":"../app_tmbr/logs.json"})");
  EXPECT_TRUE(readFromStore(os_, console_, s, target, "SAVE_1").ok());
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(top_.path("escape.txt")));
  EXPECT_FALSE(fs::exists(top_.path("up.txt")));
  EXPECT_FALSE(fs::exists(target + "/abs.txt"));
  EXPECT_FALSE(fs::exists(target + "/x"));
  EXPECT_EQ(testing::TempFolder::read(target + "/fine.txt"), "one");
  // The lines come in sorted key order, not in the order of the tree text: "f-link" is reported
  // before "link/in.txt", although the tree lists it after.
  EXPECT_EQ(out_, std::string("os: tree entry \"../escape.txt\" leaves the unpack folder\n"
                              "os: tree entry \"/abs.txt\" is not a relative path\n"
                              "os: tree entry \"a/../../up.txt\" leaves the unpack folder\n") +
                      (links ? "os: tree entry \"f-link\" names a link\n"
                               "os: tree entry \"link/in.txt\" passes through a link\n"
                             : "") +
                      "os: the blob name \"../app_tmbr/logs.json\" is not a file name\n");
}

// Reading one file straight from the store gives what unpacking the whole
// save point and reading that file would give.
TEST_F(UnpackTest, ReadSavedFileMatchesUnpacking) {
  // A tree, and the names to ask for once it is unpacked. The names need not be keys of the tree:
  // some are folders, some are missing and some are other spellings of a key.
  struct Case {
    std::string tree;
    std::vector<std::string> names;
  } cases[] = {
      {R"({"a.txt":"1.tmbrf","src/b.c":"2.tmbrf","src/deep/c.c":"1.tmbrf"})",
       {"a.txt", "/a.txt", "./src/../a.txt", "src/b.c", "src\\b.c", "src", "src/deep/c.c",
        "missing", "../a.txt", "/", "src/deep"}},
      {R"({"a":"1.tmbrf","a/b":"2.tmbrf"})", {"a", "a/b"}},  // a file blocks the folder
      {R"({"x/y":"1.tmbrf","x":"2.tmbrf"})", {"x", "x/y"}},  // the folder blocks the file
      {R"({"ok/../f":"1.tmbrf","f":"2.tmbrf"})", {"f"}},     // two keys, one place
      {R"({"A.TXT":"1.tmbrf","a.txt":"2.tmbrf"})",
       {"a.txt", "A.TXT"}},  // folded where the host folds
      {R"({"../up":"1.tmbrf","m":"9.tmbrf","n":"1.tmbrf"})", {"n", "m", "../up"}},
      // keys that reach a place through another first name, or none
      {R"({"a/../src/f":"1.tmbrf","src/f":"2.tmbrf","x/./src":"2.tmbrf"})",
       {"src/f", "a/../src/f", "x/src"}},
      {R"({"src//f":"1.tmbrf","src/f":"2.tmbrf","src/f/":"1.tmbrf"})", {"src/f"}},
      {R"({"SRC/f":"1.tmbrf","src/f":"2.tmbrf","src/g":"2.tmbrf"})", {"src/f", "SRC/f", "src/g"}},
      {"{\"\xc3\x89/f\":\"1.tmbrf\",\"\xc3\xa9/f\":\"2.tmbrf\"}", {"\xc3\xa9/f", "\xc3\x89/f"}},
      // not in the writer's form
      {R"({ "a.txt" : "1.tmbrf", "src\u002fb.c":"2.tmbrf" })", {"a.txt", "src/b.c"}},
  };
  int round = 0;
  for (const Case& c : cases) {
    const std::string s = store(c.tree);
    // A new folder for each case, so that files of an earlier tree cannot pass for files of this
    // one.
    const std::string unpacked = top_.path("u" + std::to_string(round++));
    ASSERT_TRUE(readFromStore(os_, console_, s, unpacked, "SAVE_1").ok());
    for (const std::string& name : c.names) {
      const std::string path = os_.join(unpacked, name);
      // Looked at through the host, as a user's program would open it (and
      // with its UTF-8 names, which std::filesystem on Windows would take
      // in the ANSI code page).
      Result<FileInfo> info = os_.lstat(path);
      // What the unpacked folder says is the expected answer. "../a.txt" joins to a place beside
      // the folder and "/" to the folder itself, so neither is strictly inside; "src" is inside
      // but is a folder. None of these counts as a saved file.
      const bool isFile =
          os_.isStrictlyInside(unpacked, path) && info.ok() && info->kind == FileKind::kRegular;
      Result<SavedFile> saved = readSavedFile(os_, console_, s, "SAVE_1", name);
      // A name without a file is still an ok result, with `found` false; an error status here
      // would mean the save point itself was not found.
      ASSERT_TRUE(saved.ok()) << c.tree << " " << name;
      EXPECT_EQ(saved->found, isFile) << c.tree << " " << name;
      if (isFile) {
        EXPECT_EQ(saved->bytes, testing::TempFolder::read(path)) << c.tree << " " << name;
      }
    }
  }
}

TEST_F(UnpackTest, ReadSavedFileSaysOnlyWhatConcernsThatFile) {
  const std::string s = store(R"({"../up":"1.tmbrf","gone.txt":"9.tmbrf","ok.txt":"1.tmbrf"})");
  Result<SavedFile> ok = readSavedFile(os_, console_, s, "SAVE_1", "ok.txt");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bytes, "one");
  EXPECT_EQ(out_, "");  // the other entries' problems are not this file's
  Result<SavedFile> gone = readSavedFile(os_, console_, s, "SAVE_1", "gone.txt");
  // The lookup worked, so the status is ok; the missing blob shows in `found` and in an "os: "
  // line that names it.
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->found);
  EXPECT_EQ(out_.rfind("os: ", 0), 0u) << out_;
  EXPECT_NE(out_.find("9.tmbrf"), std::string::npos) << out_;
  // Drops the line about the missing blob, because the next check compares the whole text.
  out_.clear();
  (void)readSavedFile(os_, console_, s, "SAVE_1", "../up");
  EXPECT_EQ(out_, "os: tree entry \"../up\" leaves the unpack folder\n");
  // An absent save point and a name that is not plain both end in a not-found status, unlike a
  // missing file within a save point.
  for (const char* unknown : {"SAVE_9", ".."}) {
    Result<SavedFile> r = readSavedFile(os_, console_, s, unknown, "ok.txt");
    EXPECT_TRUE(r.status().isNotFound()) << unknown;
  }
}

// Where a key lands: joined to the folder and cleaned, or refused, the same
// whether the key is plain or takes the long way through the rules.
TEST_F(UnpackTest, TreeKeysLandWhereJoiningWouldPutThem) {
  // The last five keys are fine on POSIX but refused on Windows, where a colon marks a drive or a
  // stream, "con" and "nul" are device names and a name may not end in a dot.
  const bool windows = os_.pathStyle() == PathStyle::kWindows;
  const struct {
    const char* key;
    bool posix;    // accepted on POSIX
    bool windows;  // accepted on Windows
  } cases[] = {
      {"a", true, true},      {"a/b/c.txt", true, true}, {"a//b", true, true},
      {"./a", true, true},    {"a/./b", true, true},     {"a/../b", true, true},
      {"a/", true, true},     {"a\\b", true, true},      {"..", false, false},
      {"../a", false, false}, {"a/../..", false, false}, {"/a", false, false},
      {"", false, false},     {"C:x", true, false},      {"a:b/c", true, false},
      {"con/x", true, false}, {"a./b", true, false},     {"x/nul.txt", true, false},
  };
  for (const std::string& root : {os_.clean(top_.path("r")), os_.clean(top_.path("r/s"))}) {
    for (const auto& c : cases) {
      Result<std::string> target = treeKeyTarget(os_, root, c.key);
      EXPECT_EQ(target.ok(), windows ? c.windows : c.posix) << c.key;
      if (target.ok()) {
        // For example, "a/../b" under "r" must give "r/b", just as join does.
        EXPECT_EQ(*target, os_.join(root, c.key)) << c.key;
      }
    }
  }
}

// The first key to claim a place keeps it; a later key for the same place
// is refused, naming the first, however many places were claimed between.
TEST_F(UnpackTest, OnePlaceIsClaimedByTheFirstKeyOnly) {
  const std::string root = os_.clean(top_.path("r"));
  SameFileKeys claimed(os_);
  // "./a" and "b//c" come soon after the keys they repeat, while "b/./c" comes after a hundred
  // other claims, so an early place must still be remembered once the set has grown.
  std::vector<std::string> keys = {"a", "./a", "b/c", "b//c"};
  for (int i = 0; i < 100; ++i) keys.push_back("f" + std::to_string(i));
  keys.push_back("b/./c");
  for (const std::string& key : keys) {
    Result<std::string> target = treeKeyTarget(os_, root, key);
    ASSERT_TRUE(target.ok()) << key;
    const Status s = claimed.claim(key, *target);
    // The key expected to hold the place already, or empty if this key is the first there. For
    // "b/./c" it is "b/c" and not "b//c": a refused claim must not take over the place.
    const std::string first = key == "./a" ? "a" : key == "b//c" || key == "b/./c" ? "b/c" : "";
    if (first.empty()) {
      EXPECT_TRUE(s.ok()) << key << ": " << s.message();
    } else {
      EXPECT_EQ(s.message(),
                refuseTreeKey(key, "names the same file on this host as " + quoteForMessage(first))
                    .message());
    }
  }
}

TEST_F(UnpackTest, ReadOutReplacesTheCopy) {
  const std::string s = store(R"({"a.txt":"1.tmbrf"})");
  const std::string w = work();
  Result<ReadOutcome> first = readOut(os_, console_, w, s, "SAVE_1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->target, top_.path("app_tbout/SAVE_1"));
  EXPECT_TRUE(first->lookup.ok());
  // One file the save point does not hold and one whose bytes differ: the second read-out must
  // remove the first and bring back the second.
  top_.write("app_tbout/SAVE_1/added.txt", "mine");
  top_.write("app_tbout/SAVE_1/a.txt", "changed");
  ASSERT_TRUE(readOut(os_, console_, w, s, "SAVE_1").ok());
  EXPECT_FALSE(fs::exists(top_.path("app_tbout/SAVE_1/added.txt")));
  EXPECT_EQ(testing::TempFolder::read(top_.path("app_tbout/SAVE_1/a.txt")), "one");
  EXPECT_EQ(out_, "");
  // Joined to "app_tbout", ".." would mean the folder that holds the whole project, so the name
  // has to be refused before an old copy is cleared away.
  Result<ReadOutcome> notPlain = readOut(os_, console_, w, s, "..");
  EXPECT_TRUE(notPlain.status().isNotFound());
  EXPECT_TRUE(fs::exists(top_.path("app_tbout/SAVE_1/a.txt")));  // nothing was removed
}

// A disk that fills up after `room` bytes: the write that does not fit
// leaves part of itself behind, as a real one does.
class FillingDisk : public testing::ForwardingPlatform {
 public:
  explicit FillingDisk(size_t room) : room_(room) {}
  Result<std::unique_ptr<WritableFile>> openWrite(const std::string& p, uint32_t m) override {
    auto f = base_.openWrite(p, m);
    if (!f.ok()) return f;
    // The wrapper keeps a reference to this disk, so the disk must outlive the files opened
    // through it.
    return std::unique_ptr<WritableFile>(new File(*this, std::move(*f), p));
  }

 private:
  class File : public WritableFile {
   public:
    File(FillingDisk& disk, std::unique_ptr<WritableFile> f, std::string path)
        : disk_(disk), f_(std::move(f)), path_(std::move(path)) {}
    Status append(std::string_view d) override {
      // A write that fits exactly succeeds, and an empty one succeeds even with no room left.
      if (d.size() <= disk_.room_) {
        disk_.room_ -= d.size();
        return f_->append(d);
      }
      (void)f_->append(d.substr(0, disk_.room_));
      // From here on each write that has bytes fails. Removing a file does not give room back.
      disk_.room_ = 0;
      return Status::Failure("write " + path_ + ": no space left on device");
    }
    Status sync() override { return f_->sync(); }
    Status close() override { return f_->close(); }

   private:
    FillingDisk& disk_;
    std::unique_ptr<WritableFile> f_;
    std::string path_;
  };
  // Shared by all files opened through this disk, so what one file takes is missing for the next.
  size_t room_;
};

TEST_F(UnpackTest, ReadOutNamesWhatAFullDiskDidNotTake) {
  top_.write("app_tmbr/files/3.tmbrf", "three");
  const std::string s =
      store(R"({"a.txt":"1.tmbrf","b.txt":"3.tmbrf","c.txt":"2.tmbrf","d.txt":"3.tmbrf"})");
  const std::string w = work();
  FillingDisk disk(5);  // "one", then two bytes of "three"
  Result<ReadOutcome> r = readOut(disk, console_, w, s, "SAVE_1");
  ASSERT_TRUE(r.ok());
  // Traced with 5 bytes: "a.txt" takes 3 and leaves 2, "b.txt" needs 5 and is cut after 2, "c.txt"
  // needs none, and "d.txt" finds no room. The read-out goes on past the first failure and lists
  // both losses, while the result itself stays ok.
  ASSERT_EQ(r->notWritten.size(), 2u);
  EXPECT_EQ(r->notWritten[0].key, "b.txt");
  EXPECT_EQ(r->notWritten[1].key, "d.txt");
  const std::string target = top_.path("app_tbout/SAVE_1");
  EXPECT_EQ(testing::TempFolder::read(target + "/a.txt"), "one");
  EXPECT_TRUE(fs::exists(target + "/c.txt"));   // empty: took no room
  EXPECT_FALSE(fs::exists(target + "/b.txt"));  // cut short: removed
  EXPECT_FALSE(fs::exists(target + "/d.txt"));
  EXPECT_EQ(out_, "os: write " + os_.join(target, "b.txt") + ": no space left on device\n" +
                      "os: write " + os_.join(target, "d.txt") + ": no space left on device\n");
}

TEST_F(UnpackTest, ClearForRestoreKeepsWhatNoSavePointCanHold) {
  const std::string w = work();
  top_.write("app/ignore.txt", "*.log\nbuild/\n!build/keep.txt\n");
  top_.write("app/a.c", "a");
  top_.write("app/src/b.c", "b");
  top_.write("app/src/x.log", "x");
  top_.write("app/build/out.o", "o");
  top_.write("app/build/keep.txt", "k");
  top_.write("app/.git/config", "c");
  // No line of ignore.txt matches this file, yet it is expected to stay.
  top_.write("app/big.bin", std::string(700001, 'b'));
  // Two empty folders with different fates: this one goes, while "build/cache" stays because it
  // lies under the ignored "build/".
  top_.makeFolder("app/empty");
  top_.makeFolder("app/build/cache");
  const bool links =
      testing::TempFolder::makeLink(top_.path("app/nowhere"), top_.path("app/dangling"));
  // The rules are read before the clearing starts, which matters because ignore.txt is itself
  // among the files removed.
  clearForRestore(os_, w, restoreRules(os_, w));
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(w)) {
    // fs::relative resolves links, but the dangling one keeps its own name because its target does
    // not exist. generic_string gives "/" on every host, as the expected list has it.
    left.push_back(fs::relative(e.path(), w).generic_string());
  }
  // Directory iteration has no set order, so the list is sorted; the expected names below must be
  // kept in sorted order too.
  std::sort(left.begin(), left.end());
  // "src" stays because the ignored "x.log" is still in it, while "build/keep.txt" goes because
  // the "!" line takes it out of the ignored files.
  std::vector<std::string> expected{".git",     ".git/config", "big.bin",
                                    "build",    "build/cache", "build/out.o",
                                    "dangling", "src",         "src/x.log"};
  if (!links) expected.erase(std::find(expected.begin(), expected.end(), "dangling"));
  EXPECT_EQ(left, expected);
}

TEST_F(UnpackTest, ClearForRestoreKeepsFilesItCannotReadAndNamesWhatItCannotRemove) {
  const std::string w = work();
  const std::string secret = top_.write("app/secret", "s");
  const std::string stuck = top_.write("app/stuck", "s");
  top_.write("app/gone", "g");
  // Passes calls on to the host but refuses to open one path and to remove another. Both paths are
  // set after construction and must match the full path exactly.
  class Troubled : public testing::ForwardingPlatform {
   public:
    std::string unreadable, unremovable;
    Result<std::unique_ptr<ReadableFile>> openRead(const std::string& p) override {
      if (p == unreadable) return Status::Failure("open " + p + ": permission denied");
      return base_.openRead(p);
    }
    Status removeAll(const std::string& p) override {
      if (p == unremovable) return Status::Failure("unlink " + p + ": permission denied");
      return base_.removeAll(p);
    }
  } os;
  os.unreadable = secret;
  os.unremovable = stuck;
  std::vector<NotWritten> notRemoved = clearForRestore(os, w, restoreRules(os, w));
  // Just the failed removal is reported. The unreadable file is left in place on purpose, so it is
  // not in the list.
  ASSERT_EQ(notRemoved.size(), 1u);
  // The key is relative to the working folder, while the message carries the full path from the
  // platform.
  EXPECT_EQ(notRemoved[0].key, "stuck");
  EXPECT_EQ(notRemoved[0].why.message(), "unlink " + stuck + ": permission denied");
  EXPECT_TRUE(fs::exists(secret));
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(top_.path("app/gone")));
}

TEST_F(UnpackTest, RestoreRulesWithoutIgnoreFile) {
  const std::string w = work();
  // Only ".git/" applies without the file; its lines and ".git/" with it.
  const IgnoreRules without = restoreRules(os_, w);
  EXPECT_TRUE(without.isIgnored("/.git/config"));
  EXPECT_FALSE(without.isIgnored("/a"));
  top_.write("app/ignore.txt", "a\nb\n");
  const IgnoreRules with = restoreRules(os_, w);
  EXPECT_TRUE(with.isIgnored("/a"));
  EXPECT_TRUE(with.isIgnored("/b"));
  // The lines of the file add to the ".git/" rule and do not replace it.
  EXPECT_TRUE(with.isIgnored("/.git/config"));
  EXPECT_FALSE(with.isIgnored("/c"));
}

}  // namespace
}  // namespace tmbr
