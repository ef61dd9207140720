// The host's folder listings against a look at each entry on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

// A file, an empty file, a folder and, where the host makes them, links to
// each and to nothing; false when no link could be made.
bool fillWithEveryKind(const testing::TempFolder& dir) {
  dir.write("file", "bytes");
  dir.write("empty", "");
  dir.makeFolder("folder");
  (void)testing::TempFolder::makeLink(dir.path("file"), dir.path("link-to-file"));
  (void)testing::TempFolder::makeLink(dir.path("folder"), dir.path("link-to-folder"), true);
  return testing::TempFolder::makeLink(dir.path("nowhere"), dir.path("dangling"));
}

TEST(HostListing, KindsAgreeWithTheFullListing) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  // Links are followed, dangling ones fail.
  (void)fillWithEveryKind(dir);

  Result<std::vector<FolderEntry>> full = os.listFolderInfo(dir.path(), /*followLinks=*/true);
  Result<std::vector<FolderEntry>> kinds = os.listFolderKinds(dir.path());
  ASSERT_TRUE(full.ok() && kinds.ok());
  ASSERT_EQ(kinds->size(), full->size());
  for (size_t i = 0; i < full->size(); ++i) {
    const FolderEntry& k = (*kinds)[i];
    const FolderEntry& f = (*full)[i];
    EXPECT_EQ(k.name, f.name);
    EXPECT_EQ(k.error.ok(), f.error.ok()) << k.name;
    if (!f.error.ok()) continue;
    EXPECT_EQ(k.info.kind, f.info.kind) << k.name;
    if (k.kindOnly) {
      // Only what the listing names as a file or a folder, never a link.
      EXPECT_TRUE(k.name == "file" || k.name == "empty" || k.name == "folder") << k.name;
    } else {
      EXPECT_EQ(k.info.size, f.info.size) << k.name;
      EXPECT_EQ(k.info.modifiedNs, f.info.modifiedNs) << k.name;
      EXPECT_EQ(k.info.fileId, f.info.fileId) << k.name;
    }
  }
  Result<std::vector<FolderEntry>> missing = os.listFolderKinds(dir.path("nowhere"));
  EXPECT_FALSE(missing.ok());
}

TEST(HostListing, AnEntryAtATimeIsTheListing) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  // The look at "dangling" that fails comes right before looks that
  // succeed: nothing of it may stay with the next entry.
  const bool links = fillWithEveryKind(dir);

  struct Case {
    bool followLinks;
    bool kinds;
  };
  for (const Case c : {Case{true, false}, Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.followLinks) + std::to_string(c.kinds));
    std::vector<FolderEntry> visited;
    ASSERT_TRUE(os.visitFolderInfo(dir.path(), c.followLinks, c.kinds, [&](const FolderEntry& e) {
                    visited.push_back(e);
                  }).ok());
    Result<std::vector<FolderEntry>> listed =
        c.kinds ? os.listFolderKinds(dir.path()) : os.listFolderInfo(dir.path(), c.followLinks);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(visited.size(), listed->size());
    for (size_t i = 0; i < visited.size(); ++i) {
      const FolderEntry& v = visited[i];
      const FolderEntry& l = (*listed)[i];
      EXPECT_EQ(v.name, l.name);
      EXPECT_EQ(v.error.ok(), l.error.ok()) << v.name;
      EXPECT_EQ(v.kindOnly, l.kindOnly) << v.name;
      EXPECT_EQ(v.info.kind, l.info.kind) << v.name;
      EXPECT_EQ(v.info.size, l.info.size) << v.name;
      EXPECT_EQ(v.info.fileId, l.info.fileId) << v.name;
    }
    auto entry = [&](const std::string& name) {
      auto it = std::find_if(visited.begin(), visited.end(),
                             [&](const FolderEntry& e) { return e.name == name; });
      return it == visited.end() ? FolderEntry{} : *it;
    };
    const FolderEntry empty = entry("empty");
    EXPECT_TRUE(empty.error.ok());
    EXPECT_EQ(empty.info.kind, FileKind::kRegular);
    if (!c.kinds) {
      EXPECT_EQ(entry("file").info.size, 5u);  // else only its kind is told
    }
    if (links && c.followLinks) {
      EXPECT_FALSE(entry("dangling").error.ok());
    }
  }

  int calls = 0;
  EXPECT_FALSE(os.visitFolderInfo(dir.path("nowhere"), true, false, [&](const FolderEntry&) {
                   ++calls;
                 }).ok());
  EXPECT_EQ(calls, 0);
}

TEST(HostListing, LooksInOneFolderAsLstatDoes) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  // Links are looked at, not followed: lstat's own answer tells a link.
  (void)fillWithEveryKind(dir);
  const std::vector<std::string> names = {"file",     "empty",   "folder", "link-to-file",
                                          "dangling", "no-such", "empty",  "link-to-folder"};
  // The folder itself, one that is missing, and a file standing where a
  // folder is looked for.
  for (const std::string& folder : {dir.path(), dir.path("nowhere"), dir.path("file")}) {
    SCOPED_TRACE(folder);
    std::vector<int> told(names.size(), 0);
    os.lstatEachIn(
        folder, names.size(), [&](size_t i) { return std::string_view(names[i]); },
        [&](size_t i, const Result<FileInfo>& got) {
          ASSERT_LT(i, names.size());
          ++told[i];
          const Result<FileInfo> want = os.lstat(os.join(folder, names[i]));
          ASSERT_EQ(got.ok(), want.ok()) << names[i];
          if (!want.ok()) {
            EXPECT_EQ(got.status().message(), want.status().message());
            return;
          }
          EXPECT_EQ(got->kind, want->kind) << names[i];
          EXPECT_EQ(got->size, want->size) << names[i];
          EXPECT_EQ(got->modifiedNs, want->modifiedNs) << names[i];
          EXPECT_EQ(got->fileId, want->fileId) << names[i];
          EXPECT_EQ(got->mode, want->mode) << names[i];
        });
    EXPECT_EQ(told, std::vector<int>(names.size(), 1));
  }
}

TEST(HostTimes, AStepShorterThanFatsOnlyWithTimesInFractionsOfASecond) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  dir.write("a.txt", "a");
  Result<FileInfo> info = os.stat(dir.path("a.txt"));
  ASSERT_TRUE(info.ok());
  const int64_t step = os.timeStepNs(dir.path(), *info);
  EXPECT_GT(step, 0);
  EXPECT_LE(step, Platform::kCoarsestTimeStepNs);
  // The same file system, had it kept whole seconds.
  FileInfo whole = *info;
  whole.modifiedNs -= whole.modifiedNs % 1'000'000'000;
  EXPECT_EQ(os.timeStepNs(dir.path(), whole), Platform::kCoarsestTimeStepNs);
  whole = *info;
  whole.changedNs -= whole.changedNs % 1'000'000'000;
  EXPECT_EQ(os.timeStepNs(dir.path(), whole), Platform::kCoarsestTimeStepNs);
}

TEST(HostFiles, ReadsFromAnyPlaceOfAFile) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  dir.write("f", bytes);
  Result<std::unique_ptr<ReadableFile>> file = os.openRead(dir.path("f"));
  ASSERT_TRUE(file.ok());
  struct Case {
    uint64_t offset;
    size_t asked;
    size_t expected;
  } cases[] = {{70000, 10, 10}, {0, 5, 5},      {99995, 10, 5},
               {100000, 4, 0},  {200000, 4, 0}, {12345, 0, 0}};
  for (const Case& c : cases) {
    std::string buffer(c.asked, '\0');
    Result<size_t> got = (*file)->readAt(c.offset, buffer.data(), c.asked);
    ASSERT_TRUE(got.ok()) << c.offset;
    EXPECT_EQ(*got, c.expected) << c.offset;
    EXPECT_EQ(buffer.substr(0, *got),
              bytes.substr(std::min<size_t>(c.offset, bytes.size()), c.expected))
        << c.offset;
  }
}

// A mapped file reads as the file does; it keeps the bytes it had when a
// new file is renamed over it (how caches are replaced); what cannot be read
// cannot be mapped either.
TEST(HostFiles, AMappedFileReadsAsTheFileDoes) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>(i * 7 % 251));
  dir.write("big", bytes);
  dir.write("empty", "");
  dir.makeFolder("folder");
  Result<std::unique_ptr<MappedFile>> big = os.mapFile(dir.path("big"));
  ASSERT_TRUE(big.ok()) << big.status().message();
  EXPECT_TRUE((*big)->bytes() == bytes);
  Result<std::unique_ptr<MappedFile>> empty = os.mapFile(dir.path("empty"));
  ASSERT_TRUE(empty.ok()) << empty.status().message();
  EXPECT_EQ((*empty)->bytes(), "");

  dir.write("new", "replaced");
  ASSERT_TRUE(os.rename(dir.path("new"), dir.path("big")).ok());
  EXPECT_TRUE((*big)->bytes() == bytes);
  Result<std::unique_ptr<MappedFile>> again = os.mapFile(dir.path("big"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->bytes(), "replaced");

  for (const char* bad : {"folder", "missing"}) {
    Result<std::unique_ptr<MappedFile>> m = os.mapFile(dir.path(bad));
    EXPECT_FALSE(m.ok()) << bad;
    EXPECT_EQ(m.ok(), os.readFile(dir.path(bad)).ok()) << bad;
  }
}

}  // namespace
}  // namespace tmbr
