/*
 * Runs the folder walk and the choice of files to save against real files in a temporary folder,
 * and checks the quoting that the walk's messages use. A test of the fixture lays out files, may
 * mark paths as failing or slow in os_, then calls getAllFilesInFolder or getToSaveFiles and
 * compares the full paths returned, order included, and the console text gathered in out_. The
 * marks must be in place before the call, because the walk's threads read them without a lock.
 */
#include "core/selection/file_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "base/quoting.h"
#include "core/console.h"
#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

// Fails listing or examining chosen paths, and counts what the walk visits
// (the walk lists folders on more than one thread).
class FaultyPlatform : public testing::ForwardingPlatform {
 public:
  // Matched as exact strings against the paths the walk builds, so the tests fill them through
  // dir_.path().
  std::set<std::string> unlistable, unexaminable, slow;
  // Holds refused listings too, in the order the threads arrive, which need not be the walk's
  // order.
  std::vector<std::string> listed;
  Result<std::vector<std::string>> listFolder(const std::string& p) override {
    {
      // Held for the push alone and released before the sleep below, so that a slow folder does
      // not hold up the other listing thread.
      const std::lock_guard<std::mutex> lock(listedMutex_);
      listed.push_back(p);
    }
    if (slow.count(p) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (unlistable.count(p) != 0) return Status::Failure("open " + p + ": permission denied");
    return ForwardingPlatform::listFolder(p);
  }
  // The inherited listFolderInfo calls this for each entry when links are not followed, so a
  // marked path becomes an error of that one entry while the listing of its folder still succeeds.
  Result<FileInfo> lstat(const std::string& p) override {
    if (unexaminable.count(p) != 0) return Status::Failure("lstat " + p + ": input/output error");
    return ForwardingPlatform::lstat(p);
  }

 private:
  std::mutex listedMutex_;
};

class FileSelectionTest : public ::testing::Test {
 protected:
  // Keeps the order given, since the tests compare order as well as content.
  std::vector<std::string> full(std::initializer_list<std::string> rels) {
    std::vector<std::string> out;
    for (const std::string& r : rels) out.push_back(dir_.path(r));
    return out;
  }
  testing::TempFolder dir_;
  // Declared before console_, whose callback appends to it, so that it is built first and
  // destroyed last.
  std::string out_;
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
  FaultyPlatform os_;
};

// Names are compared folder by folder, not as whole paths: "a" sorts before "a.txt", so all of a/
// comes first, although "." (0x2e) is below "/" (0x2f). "B" (0x42) sorts before "a" (0x61). An
// empty folder adds nothing, and a link to a folder is listed but not entered.
TEST_F(FileSelectionTest, WalkIsDepthFirstInByteOrderAndListsLinks) {
  dir_.write("b.txt", "b");
  dir_.write("B/z.txt", "z");
  dir_.write("a/c/d.txt", "d");
  dir_.write("a.txt", "a");
  dir_.write("a/e.txt", "e");
  dir_.makeFolder("empty");
  const bool links = testing::TempFolder::makeLink(dir_.path("a"), dir_.path("link-to-a"), true) &&
                     testing::TempFolder::makeLink(dir_.path("nowhere"), dir_.path("dangling"));
  if (links) {
    EXPECT_EQ(getAllFilesInFolder(os_, console_, dir_.path()),
              full({"B/z.txt", "a/c/d.txt", "a/e.txt", "a.txt", "b.txt", "dangling", "link-to-a"}));
  } else {  // no links on this host
    EXPECT_EQ(getAllFilesInFolder(os_, console_, dir_.path()),
              full({"B/z.txt", "a/c/d.txt", "a/e.txt", "a.txt", "b.txt"}));
  }
  EXPECT_EQ(out_, "");
}

// A failure costs one message and only what lies under that path: a/x.txt is lost with its folder,
// while b/y.txt and c.txt still come out.
TEST_F(FileSelectionTest, WalkFailureIsReportedAndSkipped) {
  dir_.write("a/x.txt", "x");
  dir_.write("b/y.txt", "y");
  dir_.write("c.txt", "c");
  // Windows allows no tab in a file name.
  const bool windows = os_.pathStyle() == PathStyle::kWindows;
  const std::string odd = windows ? "d;name.txt" : "d\tname.txt";
  dir_.write(odd, "d");
  os_.unlistable.insert(dir_.path("a"));
  os_.unexaminable.insert(dir_.path(odd));
  EXPECT_EQ(getAllFilesInFolder(os_, console_, dir_.path()), full({"b/y.txt", "c.txt"}));
  EXPECT_EQ(out_, "prevent panic by handling failure accessing a path " +
                      quoteForMessage(dir_.path("a")) + ": open " + dir_.path("a") +
                      ": permission denied\n"
                      "prevent panic by handling failure accessing a path " +
                      quoteForMessage(dir_.path(odd)) + ": lstat " + dir_.path(odd) +
                      ": input/output error\n");
  // The comparison above builds its text with quoteForMessage itself, so this search checks
  // separately that the tab is printed as a backslash and a "t".
  if (!windows) {
    EXPECT_NE(out_.find("d\\tname.txt"), std::string::npos);
  }
}

TEST_F(FileSelectionTest, AWalkLargerThanWhatIsListedAheadKeepsItsOrder) {
  // More entries than the listing runs ahead of the walk, in folders of
  // every size, with failures on the way: the same order and lines as ever.
  std::vector<std::string> rels;
  auto file = [&](const std::string& rel) {
    dir_.write(rel, "");
    rels.push_back(rel);
  };
  char name[16];
  for (int i = 0; i < 9000; ++i) {
    std::snprintf(name, sizeof name, "a/f%05d", i);
    file(name);
  }
  // Written without file(), which would add it to the expected paths; its folder is refused below.
  dir_.write("a/g/x.txt", "x");
  file("a/h/y.txt");
  for (int i = 0; i < 1500; ++i) {
    // Spreads the files over 50 folders, b/10 to b/59, with 30 in each: i = 0 and i = 50 both go
    // to b/10, as f0 and f50.
    std::snprintf(name, sizeof name, "b/%d/f", i % 50 + 10);
    file(std::string(name) + std::to_string(i));
  }
  dir_.write("b/9/q.txt", "q");
  file("c.txt");
  // Sorting whole paths gives the walk's order here because no folder's name begins the name of an
  // entry beside it, as "a" does with "a.txt" in the first test.
  std::sort(rels.begin(), rels.end());
  os_.unlistable.insert(dir_.path("a/g"));
  os_.unlistable.insert(dir_.path("b/9"));
  std::vector<std::string> expected;
  for (const std::string& rel : rels) expected.push_back(dir_.path(rel));
  EXPECT_EQ(getAllFilesInFolder(os_, console_, dir_.path()), expected);
  auto refused = [](const std::string& path) {
    return "prevent panic by handling failure accessing a path " + quoteForMessage(path) +
           ": open " + path + ": permission denied\n";
  };
  // The lines follow the walk, whichever thread met a failure first; b/9 comes after b/59 because
  // names compare as text.
  EXPECT_EQ(out_, refused(dir_.path("a/g")) + refused(dir_.path("b/9")));
}

TEST_F(FileSelectionTest, AFolderTheListingThreadsLeaveBehindIsListedByTheWalk) {
  // The two listing threads take a and b at once; a is slow, so b's large
  // folders are listed first and fill what may wait, while the walk needs
  // a's folder next: the walk lists it itself, in order.
  std::vector<std::string> rels;
  auto file = [&](const std::string& rel) {
    dir_.write(rel, "");
    rels.push_back(rel);
  };
  file("a/inner/x.txt");
  file("a/y.txt");
  char name[32];
  for (int folder = 1; folder <= 3; ++folder) {
    for (int i = 0; i < 5000; ++i) {
      std::snprintf(name, sizeof name, "b/%d/f%05d", folder, i);
      file(name);
    }
  }
  std::sort(rels.begin(), rels.end());
  // Only the paths and the silent console are checked, so a different timing of the threads does
  // not change what is expected.
  os_.slow.insert(dir_.path("a"));
  std::vector<std::string> expected;
  for (const std::string& rel : rels) expected.push_back(dir_.path(rel));
  EXPECT_EQ(getAllFilesInFolder(os_, console_, dir_.path()), expected);
  EXPECT_EQ(out_, "");
}

TEST_F(FileSelectionTest, MissingStartFolder) {
  EXPECT_TRUE(getAllFilesInFolder(os_, console_, dir_.path("none")).empty());
  // Searching back from position 0 can match only at the very start; what follows the prefix is
  // left open because it carries the host's own error text.
  EXPECT_EQ(out_.rfind("prevent panic by handling failure accessing a path \"", 0), 0u);
}

// The size limit is inclusive: 700000 bytes are saved, 700001 count as large. Ignored files such
// as src/b.log are on neither list, and .gitignore is saved because only folders named .git are
// skipped.
TEST_F(FileSelectionTest, ToSaveFilesAppliesRulesSizeAndSkipsGitFolders) {
  dir_.write("ignore.txt", "*.log\nbuild/\n");
  dir_.write("src/a.c", "int a;");
  dir_.write("src/b.log", "log");
  dir_.write("build/out.o", "o");
  dir_.write("exact.bin", std::string(700000, 'x'));
  dir_.write("large.bin", std::string(700001, 'x'));
  dir_.write(".git/config", "c");
  dir_.write("sub/.git/HEAD", "h");
  dir_.write(".gitignore", "g");
  // A link is sized by what it points to, so z-link lands on the large list with its target.
  const bool links = testing::TempFolder::makeLink(dir_.path("large.bin"), dir_.path("z-link"));
  os_.unlistable.insert(dir_.path(".git"));  // never entered, so never reported
  Result<ToSaveFiles> r = getToSaveFiles(os_, console_, dir_.path());
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->toSave, full({".gitignore", "exact.bin", "ignore.txt", "src/a.c"}));
  EXPECT_EQ(r->large, links ? full({"large.bin", "z-link"}) : full({"large.bin"}));
  EXPECT_EQ(out_, "");
  // Holds for .git at the top and for sub/.git; the temporary folder's own path must not contain
  // ".git" either.
  for (const std::string& p : os_.listed) EXPECT_EQ(p.find(".git"), std::string::npos) << p;
}

TEST_F(FileSelectionTest, RulesSeeOnlyThePathBelowTheWorkingFolder) {
  // The working folder lives below a folder named build; the rule build must
  // not ignore the whole project, and /src anchors at the working folder.
  const std::string work = dir_.makeFolder("build/app");
  dir_.write("build/app/ignore.txt", "build\n/src\n");
  dir_.write("build/app/main.c", "m");
  dir_.write("build/app/src/x.c", "x");
  dir_.write("build/app/lib/src/y.c", "y");
  Result<ToSaveFiles> r = getToSaveFiles(os_, console_, work);
  ASSERT_TRUE(r.ok());
  // /src drops src/x.c but leaves lib/src/y.c, which is not at the top of the working folder. The
  // expected paths start at dir_, hence the build/app/ prefix.
  EXPECT_EQ(r->toSave, full({"build/app/ignore.txt", "build/app/lib/src/y.c", "build/app/main.c"}));
}

// Without its rules nothing may be chosen, so this is a failed result, not a console message as
// for a missing start folder.
TEST_F(FileSelectionTest, MissingIgnoreFile) {
  dir_.write("a.c", "a");
  Result<ToSaveFiles> r = getToSaveFiles(os_, console_, dir_.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(),
            "The input '" + dir_.path() + "' doesn't have a 'ignore.txt' file");
  dir_.makeFolder("ignore.txt");  // a folder of that name cannot be read either
  EXPECT_FALSE(getToSaveFiles(os_, console_, dir_.path()).ok());
}

TEST_F(FileSelectionTest, SizeSplitLeavesOutWhatCannotBeSized) {
  // An empty rule file is valid and, like other files, is itself saved.
  dir_.write("ignore.txt", "");
  const std::string small = dir_.write("small", "s");
  const std::string big = dir_.write("big", std::string(700001, 'b'));
  const bool links = testing::TempFolder::makeLink(dir_.path("nowhere"), dir_.path("gone"));
  Result<ToSaveFiles> r = getToSaveFiles(os_, console_, dir_.path());
  ASSERT_TRUE(r.ok());
  // A link to nothing can be neither saved nor compared: it is on neither list.
  EXPECT_EQ(r->toSave, (std::vector<std::string>{dir_.path("ignore.txt"), small}));
  EXPECT_EQ(r->large, std::vector<std::string>{big});
  // Comes last so that the checks above, which hold with or without the link, run on every host.
  if (!links) GTEST_SKIP() << "no links on this host";
}

TEST(Quoting, QuotesLikeAStringLiteral) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/w/app", R"("/w/app")"},
      {R"(C:\work\app)", R"("C:\\work\\app")"},
      {"a\"b", R"("a\"b")"},
      {"t\tn\nr\r\a\b\f\v", R"("t\tn\nr\r\a\b\f\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xff", R"("\xff")"},
      {"\xc2\xa0\xe2\x80\x8b", R"("\u00a0\u200b")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quoteForMessage(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tmbr
