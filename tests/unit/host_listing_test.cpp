// The host's folder listings against a look at each entry on its own.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

TEST(HostListing, KindsAgreeWithTheFullListing) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  dir.write("file", "bytes");
  dir.write("empty", "");
  dir.makeFolder("folder");
  // Links (where the host makes them) are followed, dangling ones fail.
  (void)testing::TempFolder::makeLink(dir.path("file"), dir.path("link-to-file"));
  (void)testing::TempFolder::makeLink(dir.path("folder"), dir.path("link-to-folder"), true);
  (void)testing::TempFolder::makeLink(dir.path("nowhere"), dir.path("dangling"));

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

}  // namespace
}  // namespace tmbr
